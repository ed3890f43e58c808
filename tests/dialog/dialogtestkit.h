// What the dialog's tests share, whichever window stands in front of the dialog: a dialog whose
// job can be held, and a small map set on disk.
#pragma once

#include "dialog/toraveldlg.h"
#include "support/testfiles.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace toravel::test {

// A dialog whose job can be held at two points until the test lets it go on: before its
// translation loop (the first progress position) and before its last message box. Both gates
// open when the dialog goes, so that no job is left waiting.
class GatedDlg : public CToravelDlg {
public:
    enum Gate { kBeforeLoop, kBeforeBox };

    ~GatedDlg() override {
        Open(kBeforeLoop);
        Open(kBeforeBox);
    }

    void Close(Gate nGate = kBeforeLoop) {
        std::lock_guard lock(m_Mutex);
        m_bOpen[nGate] = false;
    }
    void Open(Gate nGate = kBeforeLoop) {
        {
            std::lock_guard lock(m_Mutex);
            m_bOpen[nGate] = true;
        }
        m_Changed.notify_all();
    }
    // True while the job waits at the gate.
    bool Waiting(Gate nGate = kBeforeLoop) {
        std::lock_guard lock(m_Mutex);
        return m_bWaiting[nGate];
    }

protected:
    void SetProgressPos(int nPos) override {
        if (nPos == 0) {
            Pass(kBeforeLoop);
        }
        CToravelDlg::SetProgressPos(nPos);
    }
    void ShowMessageBox(const std::string& strText, std::uint32_t nType) override {
        Pass(kBeforeBox);
        CToravelDlg::ShowMessageBox(strText, nType);
    }

private:
    void Pass(Gate nGate) {
        std::unique_lock lock(m_Mutex);
        m_bWaiting[nGate] = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return m_bOpen[nGate]; });
        m_bWaiting[nGate] = false;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bOpen[2] = {true, true};
    bool m_bWaiting[2] = {false, false};
};

// A small map set on disk: 300,000 LBAs with heads 0 to 2, a destination of zeros and a params
// file of 0x11.
struct MapFiles {
    TempDir dir;
    std::string strSource = dir.File("udma.bin");
    std::string strDest = dir.File("velmar.Map");
    std::string strParams = dir.File("task.Params");
    Bytes source;

    MapFiles() {
        for (int i = 0; i < 300000 + 2047; ++i) {
            source.push_back(static_cast<std::uint8_t>((i % 3) << 4 | (i % 16)));
        }
        WriteBytes(strSource, source);
        WriteBytes(strDest, Bytes(300000, 0));
        WriteBytes(strParams, Bytes(248, 0x11));
    }
};

} // namespace toravel::test
