// DOS memory: a fixed pool of paragraphs (DOSMEM KB, default 512), first fit.
#pragma once
#include <cstdint>

namespace vextra {

// Returns the block, or nullptr with *largest_paras set to the largest free block.
void* dos_alloc(uint16_t paragraphs, uint16_t* largest_paras);
uint16_t dos_free(void* block);  // 0, or 9 for a pointer that is not a block
void dos_mem_reset();  // tests: a fresh pool (sized from DOSMEM again)

}  // namespace vextra
