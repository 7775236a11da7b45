// Blinks a message in Morse code on the LED at pin RA0 of a PIC32MX, forever.
#include <stdint.h>

#define SFR(address) (*(volatile uint32_t*)(address))
#define ANSELACLR SFR(0xBF886004)
#define TRISACLR SFR(0xBF886014)
#define LATASET SFR(0xBF886038)
#define LATACLR SFR(0xBF886034)

#define LED_MASK 0x0001u
#define CORE_TICKS_PER_MS 20000u // the core timer counts at half the 40 MHz system clock
#define DOT_MS 120u

// Provided by startup.S.
void waitTicks(uint32_t ticks);
int sign(int value);

static const char message[] = "SOS TALVORIN 32";

static const char* const letters[26] = {
    ".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
    ".---", "-.-",  ".-..", "--",   "-.",  "---",  ".--.", "--.-", ".-.",
    "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--..",
};

static const char* const digits[10] = {
    "-----", ".----", "..---", "...--", "....-", ".....", "-....", "--...", "---..", "----.",
};

// How many symbols were sent, and the last character, for a debugger to look at.
volatile uint32_t symbolsSent;
volatile uint16_t charactersSent;
volatile uint8_t lastCharacter;

static void waitDots(unsigned dots) { waitTicks(dots * DOT_MS * CORE_TICKS_PER_MS); }

static void sendSymbol(char symbol) {
  LATASET = LED_MASK;
  waitDots(symbol == '-' ? 3 : 1);
  LATACLR = LED_MASK;
  waitDots(1);
  symbolsSent = symbolsSent + 1;
}

static const char* codeOf(char c) {
  if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
  if (c >= '0' && c <= '9') return digits[c - '0'];
  return 0;
}

static void sendCharacter(char c) {
  const char* code = codeOf(c);
  if (code == 0) {
    waitDots(4); // with the gap after the last letter, the seven dots between words
    return;
  }
  for (; *code != '\0'; ++code) sendSymbol(*code);
  waitDots(2);
}

// Where sendCharacter would stop: a negative length for a character that has no code.
int codeLength(char c) {
  const char* code = codeOf(c);
  if (code == 0) return -1;
  int length = 0;
  while (code[length] != '\0') ++length;
  return length;
}

int main(void) {
  // Through a pointer a debugger can redirect, so the call stays indirect.
  void (*volatile send)(char) = sendCharacter;
  ANSELACLR = LED_MASK;
  TRISACLR = LED_MASK;
  for (;;) {
    for (const char* p = message; *p != '\0'; ++p) {
      if (sign(codeLength(*p)) < 0) {
        waitDots(4);
        continue;
      }
      send(*p);
      charactersSent = charactersSent + 1;
      lastCharacter = (uint8_t)*p;
    }
    waitDots(7);
  }
}
