// Prints the system profile catalogue and the codec list of the built-in
// runtime as the README block (between its catalog markers), asked through the
// seam's interfaces; a runtime test checks that the README still shows exactly
// this.
#include "catalog_markdown.h"

#include <cstdio>

int main() {
  const std::string catalog = CatalogMarkdown();
  if (catalog.empty()) {
    std::fputs("list_catalog: the runtime did not answer\n", stderr);
    return 1;
  }
  std::fputs("<!-- catalog:begin -->\n", stdout);
  std::fputs(catalog.c_str(), stdout);
  std::fputs("<!-- catalog:end -->\n", stdout);
  return 0;
}
