// The line after a failure message that says, in words, what failed and what to try. It goes
// to standard error, also into a script's log, where it helps most; the failure message
// before it on standard output keeps its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sblpic32.h"

constexpr size_t kExplanationSize = 400;

// After "Serial Communication error :(" or "Verify failed! Communication problems": the
// greeting that never came, or the last request, which got no reply or no valid one.
size_t describeCommunicationFailure(char* text, size_t size, const sblpic32& programmer);
// After "Failed to program TALVORIN (error: n)", for writeDevice's result.
size_t describeProgramFailure(char* text, size_t size, const sblpic32& programmer,
                              WriteResult result);
// After each "Verify failed!" line and the size message, for verifyDevice's result.
size_t describeVerifyFailure(char* text, size_t size, const sblpic32& programmer,
                             VerifyResult result);

void explainCommunicationFailure(const sblpic32& programmer);
void explainProgramFailure(const sblpic32& programmer, WriteResult result);
void explainVerifyFailure(const sblpic32& programmer, VerifyResult result);
