// Qt's own libraries are not built for ThreadSanitizer, so it cannot see the lock that hands a
// queued call from a worker thread to the GUI thread, and reports the call object that the worker
// allocated and the GUI thread frees. Only that hand-over is silenced.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:QMetaObject::invokeMethod\n";
}
#endif
