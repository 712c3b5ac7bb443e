#pragma once

#include "tests/support/emulator/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What the emulated register keeps of pictures and barcodes (RegisterState::pictures and ::barcodes): the picture
// memory with its upload, the line buffer of model 76, the barcode memory, and what was printed, dot row by dot row,
// for tests to compare.
namespace SornTest::Emu {

// Register error bytes of the picture and barcode memories.
namespace PictureError {
constexpr std::uint8_t NoMemory = 0x6E;  // the memory is full
constexpr std::uint8_t BadNumber = 0x6F; // no picture or barcode of that number
} // namespace PictureError

// One dot row the printer put out; a print line with a repeat count gives as many rows.
struct PrintedDots {
    std::uint8_t command = 0;   // 0x8E print line, 0x7F the line buffer, 0x8D a stored picture
    int offset = 0;             // left offset in dots (0x8E, 0x8D)
    std::uint8_t alignment = 0; // 0x7F: its alignment byte
    Bytes dots;                 // leftmost dot in bit 7 of the first byte
};

struct StoredPicture {
    std::vector<Bytes> rows; // from the top; each as long as the first
    std::uint8_t state = 1;  // the flag byte of 0x90
    int bytesPerRow() const { return rows.empty() ? 0 : static_cast<int>(rows.front().size()); }
};

// 0x8C status: free memory (2 bytes, at most 0xFFFF), count, upload-open flag; 0x7D 0x02 the free memory in 4 bytes.
// 0x8B [row] adds a row to the open upload (0x6E when it does not fit), 0x9E stores the open upload and answers its
// number; 0x90 [n] and 0x9F [n] bytes per row, height, (0x90: state); 0x86 the next row of the picture 0x9F chose;
// 0x8D 0x01 [n] [offset: 2] prints one; 0x8A [n] deletes the last (n = count) or all (n = 0). Numbers from 1.
struct PictureMemory {
    std::size_t capacity = 20000; // bytes of row data the memory holds
    bool extendedStatus = true;   // 0x7D 0x02 known; else refused with 0x7A
    std::vector<StoredPicture> pictures;
    std::vector<Bytes> uploading;       // the rows of the open upload
    std::optional<std::size_t> reading; // index of the picture 0x9F chose
    std::size_t nextRow = 0;
    // Model 76: 0x7E [index of the previous line, 0xFF for none] [dots] loads a line, 0x7F [first] [last]
    // [alignment] [1] prints and empties the buffer (last 0xFF with an empty buffer prints nothing).
    std::vector<Bytes> lineBuffer;
    std::vector<PrintedDots> printed;

    std::size_t used() const
    {
        std::size_t bytes = 0;
        for (const StoredPicture& picture : pictures)
            for (const Bytes& row : picture.rows)
                bytes += row.size();
        for (const Bytes& row : uploading)
            bytes += row.size();
        return bytes;
    }
    std::size_t freeBytes() const { return capacity > used() ? capacity - used() : 0; }
};

struct StoredBarcode {
    Bytes record;             // the 14 parameter bytes, the command bits 6 and 7 of the first cleared
    Bytes data;               // the blocks joined, the zero padding of the last one dropped
    std::uint8_t purpose = 0; // printed ones: 0 from 0xC1/0xC2, else the purpose byte of 0x7C
};

// 0xC1 [record: 14] [data: 100] begins a barcode (kind bit 7: more blocks follow, bit 6: store instead of print),
// 0xC2 [0x80 or 0] [data: 100] continues it; 0x7D 0x01 free memory (4 bytes) and count; 0x79 [n] the record, 0x7A
// its data; 0x7C [purpose 1-3] [n] prints one; 0x7B [n] deletes the last (n = count) or all (n = 0).
struct BarcodeMemory {
    std::size_t capacity = 4000; // bytes: 14 a record plus its data
    std::vector<StoredBarcode> barcodes;
    std::optional<StoredBarcode> incoming; // the barcode whose blocks are coming
    bool incomingStored = false;
    std::optional<std::size_t> selected;
    std::vector<StoredBarcode> printed;

    std::size_t used() const
    {
        std::size_t bytes = 0;
        for (const StoredBarcode& barcode : barcodes)
            bytes += barcode.record.size() + barcode.data.size();
        return bytes;
    }
};

} // namespace SornTest::Emu
