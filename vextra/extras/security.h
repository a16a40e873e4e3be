// File security and passwords for display requests.
#pragma once
#include <cstdint>
#include <string_view>
namespace vextra {

bool check_file_security(std::string_view file, std::string_view list);
bool ask_password(std::string_view name, int16_t level, std::string_view password,
                  std::string_view refusal);

}  // namespace vextra
