// Stream scanning: chunks of the scan-data stream become blocks in the temporary file.
#include <sys/uio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lumora/lumora.h"
#include "platform/file_write.h"
#include "platform/log_channel.h"
#include "config/scanner_settings.h"
#include "imagefind/imagefind.h"

namespace {
constexpr uint16_t MARKER_LINE = 0xFFFE;
constexpr uint16_t PIXEL_MAX = 0xFFEF;
// A run of values needs a data unit and a marker unit after it; one more run stays open.
constexpr int MAX_PIECES = int(CHUNK_BYTES / 8) + 1;
}  // namespace

// The values of one chunk's blocks, written to the temporary file with one vectored write:
// they follow each other in the file.
struct Imagefind::PendingWrites {
    iovec piece[MAX_PIECES];
    int32_t block[MAX_PIECES];  // the block each piece belongs to
    int count = 0;
    uint64_t offset = 0;  // file position of the first piece
};

void Imagefind::FlushWrites() {
    PendingWrites* p = Pending;
    if (!p || p->count == 0) return;
    size_t done = 0;
    int err = platform::InjectedWriteError(platform::WriteTarget::Temporary);
    if (err == 0) err = platform::WriteVectorAt(fileno(WTempfile), p->piece, p->count, int64_t(p->offset), &done);
    if (err != 0) {
        // The blocks whose values did not reach the file completely are damaged.
        size_t end = 0;
        for (int k = 0; k < p->count; ++k) {
            end += p->piece[k].iov_len;
            if (end > done) Blockbuffer[p->block[k]].Damaged = 1;
        }
        if (TempWriteErrno == 0) {
            TempWriteErrno = err;
            LogPrint(LOG_ERROR, "temporary file %s not written: %s", TempFileName,
                     std::strerror(err));
        }
    }
    p->count = 0;
}

int Imagefind::ReadScanData(int* emptyLines) {
    *emptyLines = 0;
    // The chunk and the list of its pieces, in one allocation.
    void* memory = std::malloc(CHUNK_BYTES + sizeof(PendingWrites));
    if (!memory) return LUMORA_E_NO_MEMORY;
    uint16_t* chunk = static_cast<uint16_t*>(memory);
    PendingWrites* writes = new (static_cast<char*>(memory) + CHUNK_BYTES) PendingWrites;

    uint32_t bytes = 0;
    const int r = DemoActive ? ReadDemoLine(chunk, &bytes) : ReadBlock(chunk, CHUNK_BYTES, &bytes);
    if (r != 0) {
        std::free(memory);
        return r;
    }
    if (bytes == 0) {
        std::free(memory);
        *emptyLines = -1;
        return 0;
    }
    if (bytes > CHUNK_BYTES) bytes = CHUNK_BYTES;  // never trust a count beyond the buffer
    const int words = int(bytes / 2) & ~1;        // whole units only

    // Resume the open block of the previous chunk.
    ScanBlock& open = Blockbuffer[AnzBlocks];
    int32_t x = open.AnfX;
    int32_t pending = open.EndX >= open.AnfX ? (open.EndX - open.AnfX + 1) / 2 : 0;
    // Nothing of the open block to continue (a values-less piece, or one clamped to a single
    // position): its data start where the next values are written.
    if (pending == 0) open.Offset = NO_OFFSET;
    int start = 0;
    Pending = writes;
    const int stepY = PrescanStepY > 0 ? PrescanStepY : 1;

    for (int i = 0; i < words; i += 2) {
        // The data units up to the next marker.
        const int marker = RowKernels->nextMarker(chunk, i, words);
        pending += (marker - i) / 2;
        if (marker >= words) break;
        i = marker;
        const uint16_t word = chunk[i];
        const uint16_t parameter = chunk[i + 1];
        if (pending > 0) {
            AddBlock(chunk + start, i - start, x, x + 2 * pending - 1, Akt_Y);
            x += 2 * pending;
            *emptyLines = 0;
        }
        if (word == MARKER_LINE) {
            ++Akt_Y;
            x = parameter;
            if (parameter >= AnzPixLine) ++*emptyLines;
            if (PrescanLength != 0 && Akt_Y % stepY == 0) {
                FlushWrites();  // the prescan line reads the values back
                BuildPrescanLine();
            }
        } else {
            x += parameter;
        }
        start = i + 2;
        pending = 0;
    }
    StoreBlock(chunk + start, words - start, x, x + 2 * pending - 1, Akt_Y);
    if (pending > 0) *emptyLines = 0;
    FlushWrites();
    Pending = nullptr;
    std::free(memory);
    return 0;
}

void Imagefind::StoreBlock(const uint16_t* values, int count, int anfX, int endX, int y) {
    ScanBlock& block = Blockbuffer[AnzBlocks];
    if (block.Offset == NO_OFFSET) block.Offset = WritePosition();
    const int limit = AnzPixLine + 1;
    if (anfX < 0) {  // only a direct caller can get here; positions start at 0
        endX -= anfX;
        anfX = 0;
    }
    if (anfX > limit) {
        LogPrint(LOG_INFO, "Block length terminate at Start %i,%i", anfX, y);
        anfX = endX = limit;
    } else if (endX > limit) {
        LogPrint(LOG_INFO, "Block length terminate at End %i,%i", endX, y);
        endX = limit;
    }
    if (count > 0 && WTempfile && Pending) {
        // Within a chunk: the values are written with the chunk's others.
        WritePosition();
        PendingWrites& p = *Pending;
        if (p.count == MAX_PIECES) FlushWrites();
        if (p.count == 0) p.offset = WPos;
        p.piece[p.count] = iovec{const_cast<uint16_t*>(values), size_t(count) * 2};
        p.block[p.count] = AnzBlocks;
        ++p.count;
        WPos += size_t(count) * 2;
    } else if (count > 0 && WTempfile) {
        WritePosition();
        const size_t bytes = size_t(count) * 2;
        int err = platform::InjectedWriteError(platform::WriteTarget::Temporary);
        if (err == 0) err = platform::WriteAt(fileno(WTempfile), values, bytes, int64_t(WPos));
        if (err != 0) {
            block.Damaged = 1;
            if (TempWriteErrno == 0) {
                TempWriteErrno = err;
                LogPrint(LOG_ERROR, "temporary file %s not written: %s", TempFileName,
                         std::strerror(err));
            }
        }
        // The offsets of later blocks stay those of a complete file.
        WPos += bytes;
    }
    block.Y = y;
    block.AnfX = anfX;
    block.EndX = endX;
}

void Imagefind::AddBlock(const uint16_t* values, int count, int anfX, int endX, int y) {
    if (AnzBlocks >= MAX_BLOCKS) {
        if (!OverflowLogged) {
            LogPrint(LOG_ERROR, "internal Blockbuffer overflow, this may be caused by too much light");
            OverflowLogged = 1;
        }
        return;
    }
    StoreBlock(values, count, anfX, endX, y);
    ++AnzBlocks;
    Blockbuffer[AnzBlocks] = ScanBlock{y, endX + 1, endX, NO_OFFSET, 0};
}

int Imagefind::ReadDemoLine(uint16_t* buffer, uint32_t* bytes) {
    int row = DemoLine;
    ++DemoLine;
    if (Settings.Binning == 2) row /= 2;
    buffer[0] = MARKER_LINE;
    if (row >= 0 && row < DemoImage.height && DemoImage.pixels && DemoImage.width > 0) {
        buffer[1] = uint16_t(DemoOffset + 16);
        // A row longer than the chunk is cut to whole units that fit.
        int width = DemoImage.width;
        const int room = int(CHUNK_BYTES / 2) - 2;
        if (width > room) width = room;
        const uint16_t* source = DemoImage.pixels + size_t(row) * DemoImage.width;
        for (int i = 0; i < width; ++i) {
            const uint16_t v = uint16_t(~source[i]);
            buffer[2 + i] = v > PIXEL_MAX ? PIXEL_MAX : v;
        }
        *bytes = uint32_t(width) * 2 + 4;
    } else {
        buffer[1] = uint16_t(AnzPixLine);
        *bytes = 4;
    }
    return 0;
}
