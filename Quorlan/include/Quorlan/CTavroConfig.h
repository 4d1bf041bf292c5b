// The records of a connected controller: the devices that carry packets for its ports and the
// client's port table entries that own them, and the manager's configuration record with one
// port record (and broker) per port the application can open.
//
// Ownership: the client's port table (CRouter) owns the CTavroPort entries and through them the
// devices; the manager's CTavroConfig owns the port records and through them the brokers. The
// link broker belongs to the serial port agent.
#pragma once

#include <Platform/Event.h>

#include <memory>
#include <string>
#include <vector>

class CPacket;
class CVantrel;

// Device kinds that the client's port factory assigns.
enum EDeviceKind : int
{
    eReservedDevice = 9, // no device of this kind exists; such a port has no wait handle
    eLinkDevice = 11,
    eSerialDevice = 15,
    eMapDevice = 16,
    eSdcDevice = 17,
    eTriggerDevice = 18,
    eSyncDevice = 19,
    eTimerDevice = 22,
    eAnalogueDevice = 24,
};

// Port use codes (NameTables: "Link Port" ...).
enum EPortUse : int
{
    eNotUsed = 0,
    eLinkPortUse = 1,
    eDataPortUse = 2,
    eSystemPortUse = 3,
    eTimerPortUse = 4,
    eTriggerPortUse = 5,
    eSyncPortUse = 6,
    ePsuPortUse = 7,
};

// The base of the link device and of every virtual device.
class CDeviceDriver
{
public:
    CDeviceDriver(const char* name, int kind, int hardware, int use, int portNumber);
    virtual ~CDeviceDriver();
    CDeviceDriver(const CDeviceDriver&) = delete;
    CDeviceDriver& operator=(const CDeviceDriver&) = delete;

    // A packet for this port arrives from the router; the device owns it from then on.
    virtual void PutPacket(std::unique_ptr<CPacket> packet) = 0;
    // The next packet this device wants routed, or null.
    virtual std::unique_ptr<CPacket> GetPacket() = 0;
    virtual void Enable() { m_bEnabled = true; }
    virtual void Disable() { m_bEnabled = false; }
    // The event the client's packet pump waits on for this device: the link device's
    // packet-available event, a virtual device's transmit event; null for none.
    virtual Platform::HEvent GetWaitHandle() { return nullptr; }

    const char* GetName() const { return m_sName.c_str(); }
    int GetHardware() const { return m_nHardware; }
    int GetPortKind() const { return m_nPortKind; }
    int GetPortUse() const { return m_nPortUse; }
    int GetPortNumber() const { return m_nPortNumber; }
    bool IsEnabled() const { return m_bEnabled; }

protected:
    std::string m_sName;
    int m_nHardware;
    int m_nPortKind;
    int m_nPortUse;
    int m_nPortNumber;
    bool m_bEnabled = false;
};

// An entry of the client's port table; owns the device of that port.
class CTavroPort
{
public:
    CTavroPort(std::unique_ptr<CDeviceDriver> driver, bool linkPort);
    virtual ~CTavroPort();
    CTavroPort(const CTavroPort&) = delete;
    CTavroPort& operator=(const CTavroPort&) = delete;

    virtual void PutPacket(std::unique_ptr<CPacket> packet) = 0;
    virtual std::unique_ptr<CPacket> GetPacket() = 0;

    CDeviceDriver* GetDriver() const { return m_pDriver.get(); }
    bool IsLinkPort() const { return m_bLinkPort; }

protected:
    std::unique_ptr<CDeviceDriver> m_pDriver;
    bool m_bLinkPort;
};

// The port table entry the client uses: forwards packets to and from its device.
class CClientPort : public CTavroPort
{
public:
    using CTavroPort::CTavroPort;

    // Without a device the packet is dropped.
    void PutPacket(std::unique_ptr<CPacket> packet) override;
    std::unique_ptr<CPacket> GetPacket() override;
    // Null without a device or for a device of the reserved kind 9, so the pump never waits on it.
    Platform::HEvent GetWaitHandle() const;
};

// A controller's port list: the ports of each group, numbered in group order.
class CPortCounts
{
public:
    enum EGroup : int
    {
        eMap = 0,
        eEthernet,
        ePipe,
        eCfSerial,
        eSerial,
        eTrigger,
        eSdc,
        eTimer,
        kGroups
    };

    CPortCounts(int map, int ethernet, int pipe, int cfSerial, int serial, int trigger, int sdc, int timer);

    int m_nTotal = 0;
    int m_anCount[kGroups] = {};
    int m_anStart[kGroups] = {};
};

// One port the application can open, with the broker that serves it (owned).
class CPortConfig
{
public:
    CPortConfig();
    CPortConfig(std::string name, std::string hardware, int hardwareCode, std::unique_ptr<CVantrel> broker,
                int portNumber);
    virtual ~CPortConfig();
    CPortConfig(const CPortConfig&) = delete;
    CPortConfig& operator=(const CPortConfig&) = delete;

    // The controller's name of the port; ",1" or ",2" appended for the channels of an analogue port.
    std::string m_sName;
    // The hardware text as the controller gave it: the port's description in port lists.
    std::string m_sHardware;
    int m_nHardware = 0;
    std::unique_ptr<CVantrel> m_pBroker;
    int m_nPortNumber = 0;
};

// One registered controller.
class CTavroConfig
{
public:
    CTavroConfig(std::string name, CVantrel* link);
    // Frees the port records (and their brokers) and the counts, never the link broker.
    virtual ~CTavroConfig();
    CTavroConfig(const CTavroConfig&) = delete;
    CTavroConfig& operator=(const CTavroConfig&) = delete;

    std::string m_sName;
    // Null until the port list has been read.
    std::unique_ptr<CPortCounts> m_pCounts;
    // Not owned.
    CVantrel* m_pLink;
    // In the order the controller described its ports.
    std::vector<std::unique_ptr<CPortConfig>> m_aPorts;
};
