/*
 * Writes the bytes to a fresh temporary file beside the target and swaps it in; finishTemp runs
 * even after a short write, so the file closes.
 */
#include "atomic_file.h"

bool saveAtomically(const char *target, const std::string &bytes)
{
    removeStaleTemps(target);
    std::string tempPath;
    FILE *temp = openTempBeside(target, tempPath);
    if (!temp)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), temp) == bytes.size();
    ok = finishTemp(temp) && ok;
    if (ok)
        ok = replaceFile(tempPath.c_str(), target);
    if (!ok)
        removeFile(tempPath.c_str());
    return ok;
}
