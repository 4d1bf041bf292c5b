// The shared port manager of the process and a named port handle on it.
//
// A program that uses CPort keeps one CPortFactory for its lifetime, takes the manager with
// GetManager and adds its agents to it. Each CPort works through a temporary factory of its own;
// when such a temporary holds the last reference, the manager goes with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CPortManager;
class CVantrel;

// Counted access to the one shared CPortManager.
class CPortFactory
{
public:
    CPortFactory() = default;
    // Gives back every reference this factory still holds.
    ~CPortFactory();
    // A copy would give references back that it never took.
    CPortFactory(const CPortFactory&) = delete;
    CPortFactory& operator=(const CPortFactory&) = delete;
    CPortFactory(CPortFactory&& other) noexcept;
    CPortFactory& operator=(CPortFactory&& other) noexcept;

    // Creates the shared manager when there is none and takes one reference to it.
    CPortManager* GetManager();
    // Gives back one reference of this factory (nothing when it holds none); the manager is
    // deleted with its last reference.
    void Release();

private:
    void ReleaseAll();
    friend class CPort;

    int16_t m_nReferences = 0;
    static std::unique_ptr<CPortManager> m_pPortManager;
    // Counts the shared managers made so far, so that a port can tell whether the manager it
    // opened its broker through (and the broker with it) still exists.
    static uint64_t m_nManagerGeneration;
};

// A named port of the shared manager; it gives its broker back when it goes.
class CPort
{
public:
    CPort() = default;
    // Opens the named port; the name becomes the broker's name when it opens.
    explicit CPort(const std::string& name);
    ~CPort();
    // A copy would give one broker back twice.
    CPort(const CPort&) = delete;
    CPort& operator=(const CPort&) = delete;
    CPort(CPort&& other) noexcept;
    CPort& operator=(CPort&& other) noexcept;

    // The broker held; without one, null unless `ask`, in which case the operator picks a port
    // in "Select Port" (any kind) and that port is opened. Null after Cancel or when nothing opened.
    CVantrel* GetPort(bool ask);
    // Gives the held broker back, then opens the named port.
    CVantrel* GetPort(const std::string& name);
    // Gives the held broker back to the shared manager and forgets the name; always 0.
    int ReleasePort();
    std::string GetPortName() const { return m_sPortName; }

private:
    void Open(CPortFactory& factory, CPortManager& manager, const std::string& name);

    std::string m_sPortName;
    CVantrel* m_pBroker = nullptr;
    uint64_t m_nManagerGeneration = 0;
};
