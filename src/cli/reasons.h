// Reasons on standard error: one line "tolvane: ..." for every refusal,
// beside the unchanged standard output.
#ifndef TOLVANE_REASONS_H
#define TOLVANE_REASONS_H

/// Prints "tolvane: ", the formatted text and a line feed to standard
/// error.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void tell(const char* format, ...);

/// True when standard output could not take all that was printed to it;
/// `why` then holds the system's reason. A reader that left the pipe
/// (EPIPE) counts as no loss: it asked for no more.
bool outputLost(const char*& why);

#endif  // TOLVANE_REASONS_H
