// A stand-in for a chatty verbose encoder, for the benchmarks: formats its
// lines one by one like a real tool and writes them with ordinary stdio.
//   run-bench-tool <stdout bytes> <stderr lines> <matching stderr lines>
#include "run/ToolMarkers.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: run-bench-tool OUT_BYTES ERR_LINES MATCHING\n");
        return 2;
    }
    const long long outBytes = std::atoll(argv[1]);
    const long errLines = std::atol(argv[2]);
    const long matching = std::atol(argv[3]);
    const long every = matching > 0 ? errLines / matching : 0;

    char line[256];
    long long written = 0;
    long outLine = 0, errDone = 0;
    // Spread the error lines evenly over the output.
    const long long outPerErr = errLines > 0 ? outBytes / errLines : outBytes;
    long long nextErrAt = 0;
    while (written < outBytes || errDone < errLines) {
        if (written < outBytes) {
            int n;
            if (outLine == 2)
                n = std::snprintf(line, sizeof line, "  DocumentToDjVu.page_no = %ld\n", outLine);
            else
                n = std::snprintf(line, sizeof line,
                                  "  DjVuProcess.file_type = image/tiff; page %ld, chunk %08ld, bytes %lld\n",
                                  outLine, outLine * 7, written);
            std::fwrite(line, 1, n, stdout);
            written += n;
            ++outLine;
        }
        while (errDone < errLines && (written >= nextErrAt || written >= outBytes)) {
            if (every > 0 && errDone % every == 0)
                std::fprintf(stderr, "%s %ld: page could not be read\n", ToolMarker::Error, errDone);
            else
                std::fprintf(stderr, "info: segment %ld encoded in %ld passes\n", errDone, errDone % 5);
            ++errDone;
            nextErrAt += outPerErr;
        }
    }
    return 0;
}
