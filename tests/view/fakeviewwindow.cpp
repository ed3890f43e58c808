/*
 * Records each progress position before the hook that reads it runs.
 */
#include "fakeviewwindow.h"

namespace toravel::test {

void CFakeViewWindow::SetProgressPos(int nNewPos) {
    nPos = nNewPos;
    positions.push_back(nNewPos);
    // Calling an empty std::function throws.
    if (fnOnProgress) {
        fnOnProgress();
    }
}

} // namespace toravel::test
