// Large zero-filled buffers that a node may never touch (the screen's cells with no one to
// look at them, the DOS memory pool, the lines' input buffers) go to a section of their own
// after the program's other zero-filled data. The small variables then share a few pages, and
// each buffer costs only the pages that are used. Only for arrays that start as zeros.
//   SPARSE_BEGIN
//   SPARSE unsigned char buffer[65536];
//   SPARSE_END
#pragma once

#if defined(__clang__)
#define SPARSE_BEGIN _Pragma("clang section bss=\".lbss\"")
#define SPARSE_END _Pragma("clang section bss=\"\"")
#define SPARSE
#else
#define SPARSE_BEGIN
#define SPARSE_END
#define SPARSE [[gnu::section(".lbss")]]
#endif
