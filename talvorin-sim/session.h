// What the board does on its line: greeting after a reset or an opening, then one reply per
// request, with the faults that the options ask for.
#pragma once

#include "board.h"
#include "framing.h"
#include "line.h"
#include "options.h"

#include <cstdio>

constexpr size_t kGreetingLine = 20; // the programmer's greeting line ends here at the latest

// Recognises the greeting sent back, read as the programmer reads the greeting: "#" starts
// a line, which ends at "$" or at its 20th character.
class GreetingMatcher {
public:
  void expect(const char* greeting);
  bool feed(uint8_t byte); // true when the line just completed is the greeting

private:
  char expected[kGreetingLine + 1] = {};
  char line[kGreetingLine + 1] = {};
  size_t length = 0;
  bool collecting = false;
};

class Session {
public:
  Session(const SimOptions& options, Board& board, Line& line, FILE* log);

  // The programmer opened or closed the terminal.
  void opened(int64_t now);
  void closed();
  // The modem-line interposer reported a reset pulse.
  void reset(int64_t now);
  // Bytes from the programmer, each with its arrival time.
  void received(const uint8_t* bytes, const int64_t* arrivals, int count);
  // Sends what is due; returns when to call again (-1: nothing planned).
  int64_t tick(int64_t now);

  // True once the last reply before a hang-up had time to be read: closing the master
  // throws away what the programmer has not read yet.
  bool wantsHangUp(int64_t now) const { return hangUpAt >= 0 && now >= hangUpAt; }

private:
  void startGreeting(int64_t now);
  void chatter(int64_t now);
  bool regreets() const; // a quiet line will bring the greeting back
  void serve(const uint8_t* payload, size_t length, int64_t arrival);
  void sendReply(uint32_t number, const uint8_t* payload, size_t length, int64_t arrival);
  void logRequest(const uint8_t* payload, size_t length);

  const SimOptions& options;
  Board& board;
  Line& line;
  FILE* log;
  bool greeting = false; // the greeting goes out until it is answered
  bool serving = false;  // requests are answered
  GreetingMatcher matcher;
  PacketReceiver receiver;
  int64_t nextGreeting = -1; // -1: none planned
  int64_t nextChatter = -1;  // the application's next line (--chatter); -1: none planned
  uint32_t chatterLines = 0;
  bool noiseDue = false;
  int64_t lastActivity = 0;       // the last byte from the programmer, or the board still sending
  bool quietGreetingSent = false; // the greeting went out once since that byte
  uint32_t requests = 0;          // requests received since the start, for the fault options
  uint32_t replies = 0;           // packets sent, for --hang-up-after
  bool hangUpDue = false;
  int64_t hangUpAt = -1; // -1: no hang-up planned yet
};
