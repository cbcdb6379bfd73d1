/* The least a libcurl program does for one request: start, initialise
 * libcurl, send one GET with the headers of a file (one "Name: value" per
 * line), write the body to standard output, exit. bench/run.sh times it
 * beside kelbar and curl: what it takes is what any client built on the
 * same libcurl pays, before doing anything of its own.
 *
 *   floor URL HEADER-FILE
 */
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>

static size_t Write(char *data, size_t size, size_t n, void *out) {
  return fwrite(data, size, n, (FILE *)out) * size;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor URL HEADER-FILE\n");
    return 2;
  }
  FILE *file = fopen(argv[2], "r");
  if (!file) {
    perror(argv[2]);
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  struct curl_slist *headers = NULL;
  char line[4096];
  while (fgets(line, sizeof line, file)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] != '\0') headers = curl_slist_append(headers, line);
  }
  fclose(file);
  CURL *curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, stdout);
  CURLcode done = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  curl_global_cleanup();
  return done == CURLE_OK ? 0 : 1;
}
