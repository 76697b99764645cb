// The least a sequential verified download can do per file, for the
// many-files benchmark to measure the install against: one libcurl handle
// over one connection, and per file a GET, the file created once the body
// starts, every chunk hashed (SHA-256) and written straight through, then
// closed. No progress, no confinement, no checks beyond a failed transfer.
//
//   minimal-client LIST ROOT     LIST: lines "URL RELATIVE-PATH"
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int out = -1;
static const char* out_path;
static EVP_MD_CTX* digest;

static size_t on_body(char* data, size_t size, size_t count, void* user) {
  (void)user;
  size_t n = size * count;
  if (out < 0 && (out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0) return 0;
  EVP_DigestUpdate(digest, data, n);
  return write(out, data, n) == (ssize_t)n ? n : 0;
}

// Every folder of `dir` that is missing, made once per change of folder.
static void make_folders(char* dir) {
  for (char* p = dir + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    mkdir(dir, 0777);
    *p = '/';
  }
  mkdir(dir, 0777);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* list = fopen(argv[1], "r");
  if (!list) return 2;
  CURL* curl = curl_easy_init();
  digest = EVP_MD_CTX_new();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  char url[2048], relative[2048], path[4096], dir[4096], made[4096] = "";
  while (fscanf(list, "%2047s %2047s", url, relative) == 2) {
    snprintf(path, sizeof path, "%s/%s", argv[2], relative);
    strcpy(dir, path);
    *strrchr(dir, '/') = 0;
    if (strcmp(dir, made) != 0) {
      strcpy(made, dir);
      make_folders(dir);
    }
    out_path = path;
    out = -1;
    EVP_DigestInit_ex(digest, EVP_sha256(), NULL);
    curl_easy_setopt(curl, CURLOPT_URL, url);
    CURLcode rc = curl_easy_perform(curl);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    EVP_DigestFinal_ex(digest, md, &md_len);
    if (out >= 0 && close(out) != 0) rc = CURLE_WRITE_ERROR;
    if (rc != CURLE_OK) {
      fprintf(stderr, "minimal-client: %s: %s\n", url, curl_easy_strerror(rc));
      return 1;
    }
  }
  return 0;
}
