// A port agent lists the ports of one kind and opens and takes back their brokers. The port
// manager asks its agents in the order they were added.
#pragma once

#include <string>
#include <vector>

class CVantrel;

// The type of a listed port; 0 when not known. The serial agent gives 1 for every COM port; the
// controller agent gives a type from the port's hardware (16 is a transceiver port, which offers
// a power supply).
enum tag_EPortType : int
{
    ePortTypeUnknown = 0,
    ePortTypeSerial = 1,
    ePortTypeTrigger = 4,
    ePortTypeTransceiver = 16,
    ePortTypeAnalogue = 32,
    ePortTypeSync = 64,
    ePortTypeSdc = 512,
};
using EPortType = tag_EPortType;

// The kind bits of the agents; kind masks for the listings combine them (-1: every kind).
enum EPortAgentKind : int
{
    ePortAgentSerial = 1,
    ePortAgentTavro = 2,
    ePortAgentMultidrop = 4,
    ePortAgentTcp = 8,
};

class CPortAgent
{
public:
    explicit CPortAgent(int kind) : m_nAgentKind(kind) {}
    CPortAgent(const CPortAgent&) = delete;
    CPortAgent& operator=(const CPortAgent&) = delete;

    // ---- Virtual operations (the order is the order of the interface) ----

    // Deletes the brokers the agent still owns.
    virtual ~CPortAgent() = default;
    // Appends the names of the ports the agent knows and, at the same index, each one's type.
    // Both lists must grow together: a port without a known type gets ePortTypeUnknown.
    virtual void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) = 0;
    // Appends the names of the ports the agent knows, each with a description.
    virtual void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) = 0;
    // Appends the ports that can be opened now, each with a description.
    virtual void GetAvailablePorts(std::vector<std::string>& names,
                                   std::vector<std::string>& descriptions) = 0;
    // The broker of that port, opened or shared as the agent decides (it may count a holder);
    // null when the name is not one of its ports or it cannot be opened. The agent keeps it.
    virtual CVantrel* GetPort(const std::string& name) = 0;
    // Non-zero when the broker was this agent's and it has taken it back (which may only count
    // one holder less); zero otherwise.
    virtual int ReleasePort(CVantrel* broker) = 0;

    // ---- Look-ups that take nothing ----

    // The broker of a port that is open now, without opening it and without counting a holder
    // (a traffic view looks its port up this way). Null when the agent has none by that name.
    virtual CVantrel* FindOpenPort(const std::string& name);
    // True when one ReleasePort leaves the broker open for other holders, so that it must keep
    // its unsolicited telegrams, its logging and its traffic view. The base answers from the
    // broker's holder count; an agent that shares brokers otherwise answers for its own.
    virtual bool bSharedAfterRelease(const CVantrel& broker) const;
    // Why the last GetPort of that name gave no broker, in the system's words ("" when the agent
    // cannot tell or the port opened).
    virtual std::string GetPortError(const std::string& name) const;

    // The kind bit (EPortAgentKind); public because the terminal finds its agents by it.
    int m_nAgentKind;
};
