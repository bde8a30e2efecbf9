#pragma once
// Control over the x86-64 heap stand-in: an exhausted heap stays exhausted,
// so programs that decode many streams start each one from an empty heap.
void heap_stand_in_reset();
