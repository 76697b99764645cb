// Signature check speed on a large update file held in memory, for both
// minisign algorithms. Run by hand on an optimised build:
//   hm-updater-bench [MiB]
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/minisign.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const auto dir = fs::temp_directory_path() / "hm-updater-bench";
  fs::create_directories(dir);
  const auto file = dir / "update.bin";
  {
    std::string data(mib << 20, '\0');
    randombytes_buf(data.data(), data.size());
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  if (run("minisign -G -W -f -p " + (dir / "k.pub").string() + " -s " + (dir / "k.sec").string() +
          " >/dev/null") != 0) {
    return 1;
  }
  const auto pubkey = base64(slurp(dir / "k.pub"));
  const auto data = slurp(file);
  for (bool legacy : {false, true}) {
    if (run("minisign -S -s " + (dir / "k.sec").string() + " -m " + file.string() + (legacy ? " -l" : "") +
            " >/dev/null") != 0) {
      return 1;
    }
    const auto signature = base64(slurp(file.string() + ".minisig"));
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto ok = hm::updater::verify_minisign(pubkey, signature, data);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (!ok) {
        std::fprintf(stderr, "verification failed: %s\n", ok.error().c_str());
        return 1;
      }
      best = std::min(best, took.count());
    }
    std::printf("%s: %zu MiB verified in %.3f s (%.0f MiB/s)\n", legacy ? "legacy Ed" : "prehashed ED", mib,
                best, static_cast<double>(mib) / best);
  }
  fs::remove_all(dir);
  return 0;
}
