// The line after a failure message that says, in words, what failed and what to try. It is
// meant for the person at the terminal: it goes to standard error only when that is one, so
// that the logs of scripts keep their bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sblpic32.h"

constexpr size_t kExplanationSize = 400;

// After "Serial Communication error :(" or "Verify failed! Communication problems": the
// greeting that never came, or the last request, which got no reply or no valid one.
size_t describeCommunicationFailure(char* text, size_t size, const sblpic32& programmer);
// After "Failed to program TALVORIN (error: n)", for writeDevice's result.
size_t describeProgramFailure(char* text, size_t size, const sblpic32& programmer, int32_t result);

void explainCommunicationFailure(const sblpic32& programmer);
void explainProgramFailure(const sblpic32& programmer, int32_t result);
