// A file of the source tree, read whole, for tests that hold documents to
// the program; empty when it cannot be read. MEMXFR_SOURCE_DIR comes from
// the build.
#pragma once

#include <cstdio>
#include <string>

#include "Platform.h"

inline std::string SourceFile(const std::string& name) {
  std::FILE* f = OpenFileUtf8(std::string(MEMXFR_SOURCE_DIR) + "/" + name, "rb");
  if (f == nullptr) return "";
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}
