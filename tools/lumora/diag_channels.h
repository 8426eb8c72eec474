// The measurements of the service diagnosis: the diagnostic channels of Ext_ScannerCTRL's
// diagnostic code, their names and units. Each request takes the channel byte and answers a
// 32-bit little-endian value, the measurement times the scale.
#pragma once
#include <cstdint>

constexpr unsigned DIAGNOSTIC_CONTROL = 0x1009;
constexpr int DIAGNOSTIC_REPLY_BYTES = 4;

struct DiagChannel {
    uint8_t channel;
    const char* name;
    double scale;
    const char* unit;
};

constexpr DiagChannel DIAG_CHANNELS[] = {
    {0, "high voltage", 1000, "V"},     {1, "+5 V supply", 1000, "V"},
    {2, "+3.3 V supply", 1000, "V"},    {3, "+24 V supply", 1000, "V"},
    {16, "laser temperature", 10, "C"}, {17, "second temperature", 10, "C"}};
