// Placeholder until the real implementation lands; answers 501.
#include "pages/page_data.h"
namespace pages {
std::string toJson(const ValidationErrors&) { return "{\"errors\":{}}\n"; }
}
