// Scans one file with the core alone, a given number of times, and prints the number of findings:
// the program to run under callgrind when a change must be measured in instructions, which a
// shared or noisy machine does not disturb (see README.md, "Instruction counts").
//
//   scan_file FILE [--profile default|extended] [--format text|env|sql] [--locale L] [--times N]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "quilbay/scan/scan.h"

int main(int argc, char** argv) {
  using namespace quilbay;
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_file FILE [--profile P] [--format F] [--locale L] [--times N]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  in.seekg(0, std::ios::end);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  ScanConfig config;
  int times = 2;
  for (int k = 2; k + 1 < argc; k += 2) {
    const std::string_view option = argv[k];
    const std::string_view value = argv[k + 1];
    if (option == "--profile") {
      config.profile = value == "extended" ? ScanProfile::extended : ScanProfile::default_;
    } else if (option == "--format") {
      config.format = value == "env" ? ScanFormat::env : value == "sql" ? ScanFormat::sql : ScanFormat::text;
    } else if (option == "--locale") {
      config.locale = std::string(value);
    } else if (option == "--times") {
      times = std::atoi(argv[k + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[k]);
      return 2;
    }
  }
  std::size_t findings = 0;
  for (int k = 0; k < times; ++k) findings += scan_with_config(text, config).size();
  std::printf("%zu findings in %d scans of %zu bytes\n", findings, times, text.size());
}
