// The system profile catalogue and the codec list of the installed runtime as
// the README's Markdown block, asked through the seam's creation functions and
// interfaces only (tools/list_catalog prints it; a runtime test checks that the
// README still says the same).
#pragma once

#include <string>

// Empty when the runtime fails to answer a question.
std::string CatalogMarkdown();
