// The port manager: a program reaches all its ports by name through one manager, which asks its
// port agents in the order they were added; the first agent that answers wins. The manager also
// keeps the registry of open traffic views, one per port name.
//
// Everything here is called on the user-interface thread; the view registry takes a small lock
// of its own only because it is process-wide.
#pragma once

#include <Vantrel/CPortAgent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVantrel;
class CDebugDecoder; // the traffic view's decoder (Vantrel/CDebugDecoder.h)

// A traffic view open on one port, as the user-interface layer shows it.
class IPortView
{
public:
    virtual ~IPortView() = default;
    // Shows the window again, restored and on top, and connects the decoder (null disconnects).
    virtual void Show(CDebugDecoder* decoder) = 0;
    // Closes the view. When it returns the view is disconnected from its broker and reads its
    // log no more, so that the broker may be deleted at once.
    virtual void Close() = 0;
};

// Opens traffic views; installed by the user-interface layer.
class IPortViewFactory
{
public:
    virtual ~IPortViewFactory() = default;
    // A view of the broker's traffic under the window title given; null when it could not.
    virtual std::unique_ptr<IPortView> CreateView(CVantrel& broker, const std::string& name,
                                                  const std::string& title, CDebugDecoder* decoder) = 0;
};

class CPortManager
{
public:
    CPortManager() = default;
    CPortManager(const CPortManager&) = delete;
    CPortManager& operator=(const CPortManager&) = delete;

    // ---- Virtual operations (the order is the order of the interface) ----

    // Closes the traffic views this manager opened, then deletes the agents in the order they
    // were added (each deletes the brokers it still owns).
    virtual ~CPortManager();
    // The type of a port: the agents are asked in order and the first that gives a non-zero type
    // for the name decides; within one agent's list the last equal name counts (case counts).
    virtual tag_EPortType GetPortType(const std::string& name);

    // ---- Agents ----

    // The manager owns the agent from then on. A null agent is ignored; so is one already
    // added (a second owner of it lets go, so that it is deleted once).
    void AddPortAgent(std::unique_ptr<CPortAgent> agent);
    // Takes the agent out and hands it back; null for an agent not in the list.
    std::unique_ptr<CPortAgent> RemovePortAgent(CPortAgent* agent);
    // Empties `list`, appends every agent in order and returns their number (the manager keeps
    // owning them).
    int GetPortAgents(std::vector<CPortAgent*>& list) const;

    // ---- Ports ----

    // The first broker an agent gives for the name, asked in agent order; null when none does.
    CVantrel* GetPort(const std::string& name);
    // Offers the broker to each agent in order until one takes it back and returns its answer;
    // 0 when none does, or when the broker is null or there are no agents (then nothing
    // happens). When the broker is given
    // up (not merely one holder less), its unsolicited telegrams and logging are turned off and
    // its traffic view is closed first.
    int ReleasePort(CVantrel* broker);
    // Why GetPort gave no broker for the name: the first reason an agent gives, or "".
    std::string GetPortError(const std::string& name) const;
    // The broker of a port that is open now, without opening it or counting a holder.
    CVantrel* FindOpenPort(const std::string& name);
    // Appends the available ports of every agent whose kind bit is in kindMask (-1: all).
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions,
                           int kindMask);
    // With `all` non-zero, appends the ports of every agent whose kind is not 0; else nothing.
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions, int all);
    // Appends every agent's ports with their types, in agent order; the two lists stay aligned.
    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types);

    // ---- Traffic views ----

    // Shows the view of the port again when there is one (connecting the decoder, or
    // disconnecting it when null); otherwise opens one on the port's broker when the port is
    // open. The window title is "%s on %s" (title, name), or the name alone. True when a view
    // was shown or opened.
    bool DisplayView(const std::string& name, const std::string& title, CDebugDecoder* decoder);
    bool DisplayView(const std::string& name, CDebugDecoder* decoder);
    // Closes the view of the port, if any; see IPortView::Close.
    static void DeleteView(const std::string& name);
    static void DeleteAllViews();
    // For a view that the operator closed: takes it out of the registry and hands it back.
    static std::unique_ptr<IPortView> DetachView(const std::string& name);
    // Installed by the user-interface layer (which keeps it alive); null removes it.
    static void SetViewFactory(IPortViewFactory* factory);

    // References held through CPortFactory objects; only CPortFactory changes it.
    int16_t m_nReferences = 0;

protected:
    bool DisplayExists(const std::string& name) const;
    bool AddDisplayToMap(CVantrel& broker, const std::string& name, const std::string& title,
                         CDebugDecoder* decoder);
    // Closes and forgets the view; true when there was one.
    static bool RemoveDisplayFromMap(const std::string& name);

    std::vector<std::unique_ptr<CPortAgent>> m_lstAgents;
};
