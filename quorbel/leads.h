// The texts that stand on a line before a bar of dots or an outcome, as the operations print
// them; the several boards' outcome takes them away again.
#pragma once

constexpr const char* kProgrammingLead = "Programming: ";
constexpr const char* kVerifyingLead = "Verifying:   ... "; // after a write's bar
constexpr const char* kVerifyFlashLead = "Verifying TALVORIN flash. Wait... ";
constexpr const char* kReadingLead = "Reading:     ";
constexpr const char* kBarEnd = " 100%"; // after a bar's dots
