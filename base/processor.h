// What the processor offers beyond the instruction set the build assumes, asked once:
// its answer never changes, and a one-time initialisation is safe however many
// threads ask at the same time. Kernels built for more are chosen by these.
#pragma once

bool processor_has_avx2();
bool processor_has_avx512bw();
