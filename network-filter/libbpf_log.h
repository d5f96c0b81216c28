#pragma once

// libbpf's own messages go to the filter's log, with the filter's other lines, rather than
// to standard error: its warnings at error level, its information at information level,
// its debugging output nowhere.

#include <bpf/libbpf.h>

#include <cstdarg>

namespace velk::network_filter {

// The print callback libbpf calls; one message becomes one line, cut at 2,048 bytes.
int LibbpfMessageToLog(enum libbpf_print_level level, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Makes libbpf call it, for the whole process; calling it again changes nothing.
void LogLibbpfMessages();

}  // namespace velk::network_filter
