#include <string>

#include "repository/wqbk.h"

namespace wq {

void extract_volume(const std::string&, const std::string&, const std::string&) {}
void delete_volume(const std::string&, const std::string&) {}
void add_volume(const std::string&, const std::string&, const std::string&) {}

}  // namespace wq
