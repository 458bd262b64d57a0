// Handing freed heap memory back to the system.
#pragma once

// Returns the free pages of the heap to the system, also those between
// chunks still in use, which the allocator keeps resident otherwise. Its
// cost grows with the heap's free chunks: meant for after large frees.
void returnFreedMemory();
