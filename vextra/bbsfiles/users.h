// The USERS file: the caller's 400-byte record.
#pragma once
#include <cstdint>
#include <string_view>
namespace vextra {

void load_user();
void save_user();
void read_user(uint16_t record_no, uint8_t* rec);  // record numbers from 1
void write_user(uint16_t record_no, const uint8_t* rec);
uint16_t user_rec_no();  // PCBOARD.SYS offset 23
// Whether a subscription that ends on exp_date (YYMMDD) has ended by today.
bool subscription_expired(std::string_view exp_date);

}  // namespace vextra
