// Prints the system profile catalogue and the codec list of the built-in
// runtime as the README block (between its catalog markers); a runtime test
// checks that the README still shows exactly this.
#include "catalog/system_profiles.h"

#include <cstdio>

int main() {
  std::fputs("<!-- catalog:begin -->\n", stdout);
  std::fputs(rt::CatalogMarkdown().c_str(), stdout);
  std::fputs("<!-- catalog:end -->\n", stdout);
  return 0;
}
