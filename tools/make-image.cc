// Makes a sample firmware image for the demo: the header word of a chip,
// then a deterministic pattern of data bytes. Nothing in it is real
// firmware; it only has the shape the write command checks.
//
//   make-image <chip type, e.g. 0x0008> <data bytes> <output file>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-image <chip type> <data bytes> <output file>\n");
        return 2;
    }
    const unsigned long type = std::strtoul(argv[1], nullptr, 0);
    const unsigned long size = std::strtoul(argv[2], nullptr, 0);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (type > 0xFFFF || out == nullptr) {
        std::fprintf(stderr, "make-image: bad chip type or cannot write %s\n", argv[3]);
        return 1;
    }
    // The header word, big-endian: its low 16 bits name the chip type.
    const unsigned char header[4] = {0x00, 0x00, static_cast<unsigned char>(type >> 8),
                                     static_cast<unsigned char>(type)};
    std::fwrite(header, 1, sizeof header, out);
    std::uint32_t state = 0x2545F491u;
    for (unsigned long i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::fputc(static_cast<int>(state & 0xFF), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
