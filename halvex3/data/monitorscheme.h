// MonitorScheme.xml: the monitor plans (tours) of one account. A task names a
// number of live panes and, per pane, the cameras the pane shows in turn, each
// for a number of seconds; a project lists the tasks to start and the minute
// of the day at which each starts.
//
// The store has no lock: the GUI thread reads and changes it, and the plan
// runner works on its own clone of a task. The store owns every object
// reachable from it; pointers handed out stay valid until the object is
// removed or the store cleared.
//
// Result codes: -101 null path (load) or no path (save), -102 file not
// loadable or not writable, -201 no root element, -202 a required attribute
// missing (what was read before stays in the store).
#pragma once

#include <list>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
}

// One camera of a pane.
class XMLChannel {
public:
    XMLChannel() = default;
    virtual ~XMLChannel() = default;
    XMLChannel* Clone() const;

    int id = 0;          // device identifier
    int no = -1;         // channel, 0-based
    int subStream = 0;   // stream selector handed to the live-view open
    int timeSpan = 0;    // seconds in the pane before the tour moves on
    int presetPos = -1;  // preset to call
};

// One pane of a task: its cameras in tour order.
class XMLWindow {
public:
    explicit XMLWindow(int windowNumber);
    virtual ~XMLWindow();
    XMLWindow(const XMLWindow&) = delete;
    XMLWindow& operator=(const XMLWindow&) = delete;

    int GetWndNo() const { return m_wndNo; }
    XMLChannel* AddChannel(int devId, int channelNo, int subStream, int timeSpan, int presetPos);
    // Takes ownership; -1 for null.
    int AddChannel(XMLChannel* channel);
    void ClearChannels();
    size_t ChannelCount() const { return m_channels.size(); }
    // Read access that leaves both cursors alone.
    const std::list<std::unique_ptr<XMLChannel>>& Channels() const { return m_channels; }

    XMLChannel* GetFirstChannel();
    XMLChannel* GetNextChannel();
    // Null without cameras. false: the first camera (the tour starts over);
    // true: the camera after the last one returned, wrapping to the first.
    XMLChannel* GetTourChannel(bool next);

    XMLWindow* Clone() const;

private:
    using List = std::list<std::unique_ptr<XMLChannel>>;
    int m_wndNo;
    List m_channels;
    List::iterator m_readCursor;
    List::iterator m_tourCursor;
};

// One task: up to 64 panes, slot n holding pane n.
class XMLTask {
public:
    static constexpr int kMaxWindows = 64;
    static constexpr size_t kMaxNameBytes = 63;

    // The name is cut to 63 bytes at a character boundary.
    XMLTask(int id, const char* name, int windowCount);
    virtual ~XMLTask();
    XMLTask(const XMLTask&) = delete;
    XMLTask& operator=(const XMLTask&) = delete;

    int GetID() const { return m_id; }
    void SetID(int id) { m_id = id; }
    const char* GetName() const { return m_name.c_str(); }
    void SetName(const char* name);
    // What the file says; a task read with more than 64 panes keeps its
    // number but holds no window.
    int GetWindowCount() const { return m_windowCount; }

    // Null outside 0-63 or for an empty slot.
    XMLWindow* GetWindow(int index) const;
    // -1 for n outside 0-64 (nothing changes). Shrinking drops the panes from
    // n to the old count; growing creates the missing ones from the old count
    // to n.
    int SetWindowCount(int n);
    // -1 for n above 64 (nothing changes); otherwise the count becomes n and
    // every empty slot below it gets a pane.
    int CreateWindows(int n);
    // Stores the pane in the slot of its own number (0-63); -1 for null or a
    // number outside. A pane already there is replaced.
    int SetWindow(XMLWindow* window);
    void ClearWindows();

    // Own panes replaced by clones of the other's; id, name, count copied.
    int CopyFrom(const XMLTask* other);
    XMLTask* Clone() const;

private:
    int m_id;
    std::string m_name;
    int m_windowCount;
    std::unique_ptr<XMLWindow> m_windows[kMaxWindows];
};

// One task start of a project. The end time is written, never read back.
class XMLItemTask {
public:
    XMLItemTask() = default;
    virtual ~XMLItemTask() = default;

    int taskId = 0;
    unsigned beginTime = 0;  // minute of the day
    unsigned endTime = 0;
};

class XMLProject {
public:
    explicit XMLProject(const char* name);
    virtual ~XMLProject();
    XMLProject(const XMLProject&) = delete;
    XMLProject& operator=(const XMLProject&) = delete;

    const char* GetName() const { return m_name.c_str(); }
    XMLItemTask* AddItemTask(int taskId, unsigned beginTime, unsigned endTime);
    int RemoveItemTasksOfTask(int taskId);
    void ClearItemTasks();
    size_t ItemCount() const { return m_items.size(); }
    const std::list<std::unique_ptr<XMLItemTask>>& Items() const { return m_items; }
    XMLItemTask* GetFirstItemTask();
    XMLItemTask* GetNextItemTask();

private:
    using List = std::list<std::unique_ptr<XMLItemTask>>;
    std::string m_name;
    List m_items;
    List::iterator m_cursor;
};

class XMLMonitorScheme {
public:
    XMLMonitorScheme();
    virtual ~XMLMonitorScheme();
    XMLMonitorScheme(const XMLMonitorScheme&) = delete;
    XMLMonitorScheme& operator=(const XMLMonitorScheme&) = delete;

    // Empties the store and keeps the path for SaveFile, then reads it.
    int LoadFile(const char* path);
    // Writes the whole store to the kept path, atomically, mode 0600.
    int SaveFile();
    const std::string& GetPath() const { return m_path; }

    int ReadScheme(const tinyxml2::XMLDocument& doc);
    void WriteScheme(tinyxml2::XMLDocument& doc) const;

    // Gives the task a new id and takes ownership; -1 for null.
    int AddTask(XMLTask* task);
    XMLTask* GetTaskById(int id) const;
    bool IsTaskExist(const char* name) const;
    // Also removes the project items that start the task.
    int DeleteTaskById(int id);
    int DeleteTask(int id) { return DeleteTaskById(id); }
    size_t TaskCount() const { return m_tasks.size(); }
    // A cursor walk in list order; once at the end it stays there.
    XMLTask* GetFirstTask();
    XMLTask* GetNextTask();
    void ClearTasks();
    int GetIdCreator() const { return m_idCreator; }

    XMLProject* AddProject(const char* name);
    size_t ProjectCount() const { return m_projects.size(); }
    XMLProject* GetFirstProject();
    XMLProject* GetNextProject();
    void ClearProjects();

private:
    using TaskList = std::list<std::unique_ptr<XMLTask>>;
    using ProjectList = std::list<std::unique_ptr<XMLProject>>;

    // Above both the last id given and every id in the store, so an
    // "idCreator" lower than a stored id never gives that id twice.
    int NewTaskId();
    void RemoveTaskFromProjects(int id);

    std::string m_path;
    ProjectList m_projects;
    TaskList m_tasks;
    TaskList::iterator m_taskCursor;
    ProjectList::iterator m_projectCursor;
    int m_idCreator = 0;
};
