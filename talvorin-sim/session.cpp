// The board on its line: the greeting, one reply per request, the faults asked for.
#include "session.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1000000;
constexpr int64_t kHangUpLinger = 100 * kNanosecondsPerMillisecond; // for the last reply
constexpr char kGreetingTag[] = "#ZN48BL"; // how the programmer knows a greeting (framing.h)

// Text a board may print before its bootloader starts: bytes without any "#", a line that
// begins like the greeting but is not it, and lines longer than a greeting. It holds none
// of the framing bytes, so a late copy cannot disturb a packet.
constexpr char kNoise[] = "garbage\x01\x02\x7f\xfe\r\n"
                          "#ZN4$"
                          "#ZN48BX not a greeting$"
                          "#THIS LINE IS FAR TOO LONG TO BE A GREETING, AND IT GOES ON\r\n";

} // namespace

void GreetingMatcher::expect(const char* greeting) {
  collecting = false;
  // The programmer sends back the first line it completes that begins like a greeting.
  size_t count = 0;
  for (const char* at = greeting; *at != '\0'; ++at) {
    if (*at == '#') count = 0;
    expected[count++] = *at;
    if (*at != '$' && count < kGreetingLine) continue;
    expected[count] = '\0';
    if (strncmp(expected, kGreetingTag, sizeof kGreetingTag - 1) == 0) return;
    count = 0;
  }
  snprintf(expected, sizeof expected, "%.*s", static_cast<int>(kGreetingLine), greeting);
  char* dollar = strchr(expected, '$'); // the programmer's line ends at the first "$"
  if (dollar != nullptr) dollar[1] = '\0';
  collecting = false;
}

bool GreetingMatcher::feed(uint8_t byte) {
  if (byte == '#') {
    line[0] = '#';
    length = 1;
    collecting = true;
    return false;
  }
  if (!collecting) return false;
  line[length++] = static_cast<char>(byte);
  if (byte != '$' && length < kGreetingLine) return false;
  line[length] = '\0';
  collecting = false;
  return strcmp(line, expected) == 0;
}

Session::Session(const SimOptions& o, Board& b, Line& l, FILE* requestLog)
    : options(o), board(b), line(l), log(requestLog) {
  matcher.expect(options.greeting);
}

void Session::opened(int64_t now) {
  // No modem lines: opening is the reset. An application talks whether reset or not.
  if (options.resetFifo == nullptr || options.chatterMs != 0) startGreeting(now);
  lastActivity = now;
}

void Session::closed() {
  greeting = serving = false;
  nextGreeting = nextChatter = -1;
  receiver.reset();
  line.discard();
}

void Session::reset(int64_t now) {
  startGreeting(now);
}

void Session::startGreeting(int64_t now) {
  receiver.reset();
  line.discard(); // a reset stops whatever the board was sending
  greeting = serving = false;
  if (options.chatterMs != 0) {
    nextChatter = now; // the application starts again
    return;
  }
  if (options.silent) return;
  if (options.hangUp && options.hangUpAfter == 0) {
    hangUpDue = true;
    return;
  }
  greeting = true;
  matcher.expect(options.greeting);
  noiseDue = options.noise;
  nextGreeting = now;
}

void Session::received(const uint8_t* bytes, const int64_t* arrivals, int count) {
  if (count > 0) {
    lastActivity = arrivals[count - 1];
    quietGreetingSent = false; // the quiet spell is over
  }
  for (int i = 0; i < count; i++) {
    if (greeting && matcher.feed(bytes[i])) {
      greeting = false;
      serving = true;
      nextGreeting = -1;
    } else if (serving && !hangUpDue) {
      switch (receiver.feed(bytes[i])) {
      case PacketReceiver::Event::kPacket:
        serve(receiver.payload(), receiver.length(), arrivals[i]);
        break;
      case PacketReceiver::Event::kBadChecksum:
        fputs("talvorin-sim: request with a bad checksum ignored\n", stderr);
        break;
      case PacketReceiver::Event::kOverlong:
        fputs("talvorin-sim: overlong request ignored\n", stderr);
        break;
      case PacketReceiver::Event::kNone: break;
      }
    }
  }
}

int64_t Session::tick(int64_t now) {
  if (regreets() && line.idle() &&
      now - lastActivity >= options.regreetAfterMs * kNanosecondsPerMillisecond) {
    // Without modem lines a programmer that closed and reopened the terminal at once goes
    // unseen; it waits for a greeting, so a quiet line gets one again. Only one: a programmer
    // that was stopped reads every greeting sent meanwhile, and they would fill the line.
    greeting = true;
    matcher.expect(options.greeting);
    line.send(reinterpret_cast<const uint8_t*>(options.greeting), strlen(options.greeting), now);
    quietGreetingSent = true;
  }
  // A repeat waits for the line to be free, so that a programmer that does not read cannot
  // have greetings pile up in front of the replies.
  if (greeting && nextGreeting >= 0 && now >= nextGreeting && line.idle()) {
    if (noiseDue) line.send(reinterpret_cast<const uint8_t*>(kNoise), sizeof kNoise - 1, now);
    noiseDue = false;
    line.send(reinterpret_cast<const uint8_t*>(options.greeting), strlen(options.greeting), now);
    nextGreeting = options.greetIntervalMs == 0
                       ? -1
                       : now + options.greetIntervalMs * kNanosecondsPerMillisecond;
  }
  chatter(now);
  int64_t wakeAt = line.flush(now);
  if (!line.idle() && now > lastActivity) lastActivity = now; // a long reply is no quiet line
  if (hangUpDue && line.idle()) {
    if (hangUpAt < 0) hangUpAt = now + kHangUpLinger;
    return hangUpAt;
  }
  const int64_t plans[] = {nextGreeting, nextChatter};
  for (const int64_t planned : plans)
    if (planned >= 0 && line.idle() && (wakeAt < 0 || planned < wakeAt)) wakeAt = planned;
  if (regreets()) {
    const int64_t regreetAt = lastActivity + options.regreetAfterMs * kNanosecondsPerMillisecond;
    if (wakeAt < 0 || regreetAt < wakeAt) wakeAt = regreetAt;
  }
  return wakeAt;
}

// A running application's line now and then, as the board prints it when it is not in its
// bootloader: never a "#", nor a framing byte.
void Session::chatter(int64_t now) {
  if (nextChatter < 0 || now < nextChatter || !line.idle()) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "app: tick %u\r\n", ++chatterLines);
  line.send(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length), now);
  nextChatter = now + options.chatterMs * kNanosecondsPerMillisecond;
}

bool Session::regreets() const {
  return serving && !quietGreetingSent && options.resetFifo == nullptr &&
         options.regreetAfterMs != 0;
}

void Session::serve(const uint8_t* payload, size_t length, int64_t arrival) {
  const uint32_t number = ++requests;
  greeting = false; // a programmer that sends requests has been greeted
  nextGreeting = -1;
  logRequest(payload, length);
  if (number == options.missingReplyAt) return;
  if (number == options.badReplyAt) {
    const uint8_t lone = kEndByte; // ends the programmer's reception before any start byte
    line.reply(&lone, 1, arrival);
  } else {
    uint8_t reply[kMaxRequestPayload];
    const size_t replyLength = board.serve(number, payload, length, reply, sizeof reply);
    sendReply(number, reply, replyLength, arrival);
  }
  ++replies;
  if (options.hangUp && replies >= options.hangUpAfter) hangUpDue = true;
}

void Session::sendReply(uint32_t number, const uint8_t* payload, size_t length, int64_t arrival) {
  uint8_t framed[framedSize(kMaxRequestPayload)];
  const uint8_t checksumError = number == options.badChecksumAt ? 1 : 0;
  const size_t framedLength = encodePacket(payload, length, framed, sizeof framed, checksumError);
  if (!line.reply(framed, framedLength, arrival))
    fputs("talvorin-sim: reply dropped, the line is full\n", stderr);
}

void Session::logRequest(const uint8_t* payload, size_t length) {
  if (log == nullptr) return;
  const RequestHeader header = readHeader(payload, length);
  fprintf(log, "%u %u %08X\n", header.command, header.wordCount, header.address);
  fflush(log);
}
