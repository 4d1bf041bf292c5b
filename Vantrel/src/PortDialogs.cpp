/*
 * Holds the installed port dialogs in one atomic pointer, null until SetPortDialogs stores one.
 */
#include <Vantrel/PortDialogs.h>

#include <atomic>

namespace
{
std::atomic<IPortDialogs*> g_pDialogs{nullptr};
} // namespace

void SetPortDialogs(IPortDialogs* dialogs)
{
    g_pDialogs.store(dialogs);
}

IPortDialogs* GetPortDialogs()
{
    return g_pDialogs.load();
}
