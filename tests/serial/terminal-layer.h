// What the terminal layer under the tests passes on to the kernel's
// pseudo-terminals. Natively all of it. qemu's user mode (7.2, Debian 12)
// translates every termios call itself and drops what its tables lack:
// rates above 460,800 baud arrive as B0, CMSPAR (mark and space parity) is
// lost, and the termios2 calls (TCGETS2, TCSETS2, which the library also
// saves and puts back the line with) and TIOCGEXCL are refused. The ARM
// legs run there, so a test checks such a setting only where it can
// arrive, and otherwise checks what the library says of it.
#ifndef TOLVANE_TESTS_SERIAL_TERMINAL_LAYER_H
#define TOLVANE_TESTS_SERIAL_TERMINAL_LAYER_H

struct TerminalLayer {
    bool highRates = false;    // 1,000,000 baud, set on a slave, reads back from the master
    bool stickParity = false;  // so does CMSPAR
    bool customRates = false;  // TCGETS2 answers
    bool exclusiveFlag = false;  // TIOCGEXCL reads the flag that TIOCEXCL set
};

/// Tried once on a pseudo-terminal pair of its own.
const TerminalLayer& terminalLayer();

/// The output rate of the terminal `fd` in baud: termios2's number where
/// it answers, else the B constant's; 0 for one it does not know.
unsigned int terminalRate(int fd);

#endif  // TOLVANE_TESTS_SERIAL_TERMINAL_LAYER_H
