// The USERS file: the caller's 400-byte record.
#pragma once
#include <cstdint>
namespace vextra {

void load_user();
void save_user();
void read_user(uint16_t record_no, uint8_t* rec);          // record numbers from 1
void write_user(uint16_t record_no, const uint8_t* rec);
uint16_t user_rec_no();                                    // PCBOARD.SYS offset 23

}  // namespace vextra
