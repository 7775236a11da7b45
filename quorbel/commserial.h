// One Linux serial device, locked for exclusive use, in raw mode; its settings are restored
// when it is closed.
#pragma once

#include <cstdint>
#include <termios.h>

class CommSerial {
public:
  CommSerial();
  ~CommSerial();
  CommSerial(const CommSerial&) = delete;
  CommSerial& operator=(const CommSerial&) = delete;

  // 1 opened and configured; -1 cannot open; -10 locked by another process; -2 settings unreadable.
  int openSerial(const char* device, int baudRate, int dataBits, int parity, int stopBits);
  int setNewSettings(int baudRate, int dataBits, int parity, int stopBits, bool softwareFlow,
                     bool hardwareFlow);
  int closeSerial();

  int serialTx(const uint8_t* data, int length, int report);
  int serialTxByte(uint8_t byte);
  int serialRxByte(uint8_t* byte, int report);

  int fileDescriptor() const { return fd; }
  int getRTS();
  void setRTS(int level);

private:
  int fd;
  termios savedSettings;
  int baudRate;
  int dataBits;
  int stopBits;
  int parity;
};
