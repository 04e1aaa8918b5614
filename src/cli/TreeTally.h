#pragma once
// The progress of a conversion of many files, for its line on standard error: files and bytes of
// the whole run done, a bar by bytes and the time left, whatever order the files finish in and
// however many are converted at once.
//
//   "[##########--------------------]  33%  files 4/12  120.0/360.0 MB  02:10 left"

#include <cstdint>
#include <string>
#include <vector>

class TTreeTally {
public:
    // sizes: each file's bytes, in the job's order.
    explicit TTreeTally(std::vector<int64_t> sizes);

    // File index is over (done, failed or skipped): all its bytes count.
    void Over(std::size_t index);
    // How far the run is: part (0..1) of all the bytes when the job says it (files at once),
    // else the file at work's percent (one file at a time, the first not over).
    void JobPart(double part);
    void FilePercent(int percent);

    int FilesOver() const { return m_filesOver; }
    std::size_t Files() const { return m_sizes.size(); }
    int64_t BytesDone() const;
    int64_t Bytes() const { return m_total; }
    // The line after elapsedSeconds of the run; the time left once anything is done.
    std::string Line(double elapsedSeconds) const;

private:
    std::vector<int64_t> m_sizes;
    std::vector<bool> m_over;
    int64_t m_total = 0;
    int64_t m_overBytes = 0;
    int m_filesOver = 0;
    double m_jobPart = -1;  // -1: one file at a time
    int m_filePercent = 0;
};
