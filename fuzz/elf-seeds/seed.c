/* A program of two instruction sets for the ELF reader's seeds: COMPRESSED is mips16 or
   micromips, the attribute of the one compressed (and static) function. */
const unsigned table[4] = {1, 2, 3, 5};
unsigned counter;

static unsigned __attribute__((noinline, COMPRESSED)) halve(unsigned x) {
  return x / 2 + table[x & 3];
}

unsigned __attribute__((noinline, nomips16, nomicromips)) both(unsigned x) {
  return halve(x) + table[x & 1];
}

void __attribute__((section(".text.main"))) main_loop(void) {
  for (;;)
    counter = both(counter);
}
