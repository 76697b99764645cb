// The manifest phase of an install on its own: fetches and reads one game
// manifest (`hm-manifest-fetch-bench URL [GAME_PUBKEY]`) and prints its file
// count, so that a heap profiler (heaptrack) sees that phase's peak alone. Run
// by hand against a local server; bench/many-files-bench.sh serves such manifests.
#include <chrono>
#include <cstdio>
#include <string>

#include "game/manifest-fetch.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hm-manifest-fetch-bench URL [GAME_PUBKEY]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto v = hm::fetch_verified_manifest({}, argv[1], argc > 2 ? argv[2] : "");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!v) {
    std::fprintf(stderr, "%s\n", v.error().c_str());
    return 1;
  }
  std::printf("%zu files, version %s, %.3f s\n", v->manifest.files.size(), v->manifest.version.c_str(),
              took.count());
  return 0;
}
