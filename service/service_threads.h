// The service layer's own threads (request workers, detections, downloads) end by themselves; at exit
// the application waits a bounded time for them, so that none touches the shared records while the
// process tears them down.
#pragma once

// Waits until no request worker, detection or download thread is alive, at most `timeoutMs`; true when
// none is left.
bool WaitServiceThreads(int timeoutMs);
