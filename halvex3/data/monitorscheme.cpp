/*
 * Holds the monitor plans of an account in memory and moves them to and from the scheme XML file
 * with tinyxml2. LoadFile empties the store, checks the file's size and kind, parses it, and hands
 * the document to ReadScheme, which builds tasks, their 1-based panes and cameras, and then
 * projects. SaveFile goes the other way: WriteScheme rebuilds a document from the store and the
 * printed text is written atomically to the kept path. Each list carries a cursor iterator for its
 * GetFirst/GetNext walk, and every clear or erase that could leave a cursor on a destroyed element
 * moves it to the list end. Task ids come from NewTaskId, which keeps m_idCreator above every id
 * handed out.
 */
#include "data/monitorscheme.h"

#include "data/atomicfile.h"
#include "data/textfield.h"

#include <tinyxml2.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Name of the root element; reading requires it and writing creates it.
constexpr const char* kRoot = "MonitorScheme";
// Files above this size are refused as unreadable (-102).
constexpr long kMaxFileBytes = 8L << 20;
// ReadScheme returns this as soon as any required attribute is absent, and its loops stop on it.
constexpr int kMissing = -202;

// Absence is the only failure, and then *out is left untouched; any text present goes through
// halvex3::ParseWrappedInt and its result is stored.
bool ReadInt(const XMLElement* e, const char* name, int* out)
{
    const char* text = e->Attribute(name);
    if (!text)
        return false;
    *out = halvex3::ParseWrappedInt(text);
    return true;
}

// At most `limit` bytes, cut before a UTF-8 continuation byte so that no
// character is split.
std::string CutName(const char* name, size_t limit)
{
    if (!name)
        return {};
    // Scans and copies at most limit + 1 bytes, so a long name is never walked in full; with limit
    // 63, a 100-byte name gives a 64-byte string before the resize trims it.
    std::string s(name, strnlen(name, limit + 1));
    s.resize(halvex3::Utf8CutLength(s, limit));
    return s;
}

} // namespace

// ---- XMLChannel ---------------------------------------------------------------

XMLChannel* XMLChannel::Clone() const
{
    // A new object with all five fields copied; the caller owns it.
    auto* c = new XMLChannel;
    c->id = id;
    c->no = no;
    c->subStream = subStream;
    c->timeSpan = timeSpan;
    c->presetPos = presetPos;
    return c;
}

// ---- XMLWindow ----------------------------------------------------------------

XMLWindow::XMLWindow(int windowNumber)
    : m_wndNo(windowNumber), m_readCursor(m_channels.end()), m_tourCursor(m_channels.end())
{
}

XMLWindow::~XMLWindow() = default;

XMLChannel* XMLWindow::AddChannel(int devId, int channelNo, int subStream, int timeSpan, int presetPos)
{
    auto* c = new XMLChannel;
    c->id = devId;
    c->no = channelNo;
    c->subStream = subStream;
    c->timeSpan = timeSpan;
    c->presetPos = presetPos;
    m_channels.emplace_back(c);
    return c;
}

int XMLWindow::AddChannel(XMLChannel* channel)
{
    if (!channel)
        return -1;
    m_channels.emplace_back(channel);
    return 0;
}

void XMLWindow::ClearChannels()
{
    m_channels.clear();
    // Clearing destroys every element, so both cursors go back to end; otherwise a later
    // GetNextChannel or GetTourChannel would step from a destroyed element.
    m_readCursor = m_channels.end();
    m_tourCursor = m_channels.end();
}

XMLChannel* XMLWindow::GetFirstChannel()
{
    m_readCursor = m_channels.begin();
    return m_readCursor == m_channels.end() ? nullptr : m_readCursor->get();
}

XMLChannel* XMLWindow::GetNextChannel()
{
    // At the end the walk stays there, and each further call returns null.
    if (m_readCursor == m_channels.end())
        return nullptr;
    ++m_readCursor;
    return m_readCursor == m_channels.end() ? nullptr : m_readCursor->get();
}

// With cameras A, B and C: false gives A; true then gives B, then C; the next true moves the
// cursor to end, which resets it to A. On a fresh window the cursor starts at end, so true also
// gives the first camera.
XMLChannel* XMLWindow::GetTourChannel(bool next)
{
    if (m_channels.empty())
        return nullptr;
    if (next && m_tourCursor != m_channels.end())
        ++m_tourCursor;
    if (!next || m_tourCursor == m_channels.end())
        m_tourCursor = m_channels.begin();
    return m_tourCursor->get();
}

XMLWindow* XMLWindow::Clone() const
{
    // Only the cameras are copied; the clone's read and tour cursors start at end, as in the
    // constructor.
    auto* w = new XMLWindow(m_wndNo);
    for (const auto& c : m_channels)
        w->m_channels.emplace_back(c->Clone());
    return w;
}

// ---- XMLTask ------------------------------------------------------------------

XMLTask::XMLTask(int id, const char* name, int windowCount)
    : m_id(id), m_name(CutName(name, kMaxNameBytes)), m_windowCount(windowCount)
{
}

XMLTask::~XMLTask() = default;

void XMLTask::SetName(const char* name)
{
    m_name = CutName(name, kMaxNameBytes);
}

XMLWindow* XMLTask::GetWindow(int index) const
{
    // The bound is the fixed slot array, not m_windowCount, so a pane placed by SetWindow above
    // the count is still returned.
    if (index < 0 || index >= kMaxWindows)
        return nullptr;
    return m_windows[index].get();
}

int XMLTask::SetWindowCount(int n)
{
    // A negative count would index below the first slot.
    if (n > kMaxWindows || n < 0)
        return -1;
    // For example, count 4 to 2 frees slots 2 and 3; 2 to 5 creates panes in the empty slots 2, 3
    // and 4 and keeps any pane already there.
    if (n < m_windowCount) {
        // A task read from file may carry a count above 64, so the loop also stops at the end of
        // the array.
        for (int i = n; i < m_windowCount && i < kMaxWindows; ++i)
            m_windows[i].reset();
    } else {
        // A count read from file may be negative; growing then starts at slot 0.
        for (int i = std::max(m_windowCount, 0); i < n; ++i)
            if (!m_windows[i])
                m_windows[i] = std::make_unique<XMLWindow>(i);
    }
    m_windowCount = n;
    return 0;
}

// Unlike SetWindowCount, a smaller n frees nothing, so panes above n stay in their slots. A
// negative n is stored as the count and creates no pane.
int XMLTask::CreateWindows(int n)
{
    if (n > kMaxWindows)
        return -1;
    m_windowCount = n;
    for (int i = 0; i < n; ++i)
        if (!m_windows[i])
            m_windows[i] = std::make_unique<XMLWindow>(i);
    return 0;
}

int XMLTask::SetWindow(XMLWindow* window)
{
    if (!window)
        return -1;
    const int n = window->GetWndNo();
    if (n < 0 || n >= kMaxWindows)
        return -1;
    // Takes ownership and frees any pane that held the slot; m_windowCount is unchanged, so
    // WriteScheme skips a pane placed at or above the count.
    m_windows[n].reset(window);
    return 0;
}

void XMLTask::ClearWindows()
{
    for (auto& w : m_windows)
        w.reset();
    m_windowCount = 0;
}

int XMLTask::CopyFrom(const XMLTask* other)
{
    if (!other)
        return -1;
    if (other == this)
        return 0;
    for (int i = 0; i < kMaxWindows; ++i)
        m_windows[i].reset(other->m_windows[i] ? other->m_windows[i]->Clone() : nullptr);
    m_id = other->m_id;
    m_name = other->m_name;
    m_windowCount = other->m_windowCount;
    return 0;
}

XMLTask* XMLTask::Clone() const
{
    // The clone keeps the source's id; AddTask would give it a new one.
    auto* t = new XMLTask(0, "", 0);
    t->CopyFrom(this);
    return t;
}

// ---- XMLProject ---------------------------------------------------------------

XMLProject::XMLProject(const char* name) : m_name(CutName(name, XMLTask::kMaxNameBytes)), m_cursor(m_items.end()) {}

XMLProject::~XMLProject() = default;

XMLItemTask* XMLProject::AddItemTask(int taskId, unsigned beginTime, unsigned endTime)
{
    auto* item = new XMLItemTask;
    item->taskId = taskId;
    item->beginTime = beginTime;
    item->endTime = endTime;
    m_items.emplace_back(item);
    return item;
}

int XMLProject::RemoveItemTasksOfTask(int taskId)
{
    for (auto it = m_items.begin(); it != m_items.end();) {
        if ((*it)->taskId == taskId) {
            // A list erase invalidates only the erased element, so only a cursor standing on it
            // must move; GetNextItemTask then returns null.
            if (it == m_cursor)
                m_cursor = m_items.end();
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

void XMLProject::ClearItemTasks()
{
    m_items.clear();
    m_cursor = m_items.end();
}

XMLItemTask* XMLProject::GetFirstItemTask()
{
    m_cursor = m_items.begin();
    return m_cursor == m_items.end() ? nullptr : m_cursor->get();
}

XMLItemTask* XMLProject::GetNextItemTask()
{
    if (m_cursor == m_items.end())
        return nullptr;
    ++m_cursor;
    return m_cursor == m_items.end() ? nullptr : m_cursor->get();
}

// ---- XMLMonitorScheme ---------------------------------------------------------

XMLMonitorScheme::XMLMonitorScheme() : m_taskCursor(m_tasks.end()), m_projectCursor(m_projects.end()) {}

XMLMonitorScheme::~XMLMonitorScheme() = default;

int XMLMonitorScheme::LoadFile(const char* path)
{
    // A null path returns before anything is cleared; after that the store is emptied and the path
    // kept even if loading then fails, so SaveFile writes to this path.
    if (!path)
        return -101;
    ClearTasks();
    ClearProjects();
    m_path = path;
    // A file far beyond any real scheme is not parsed: memory stays bounded.
    struct stat st {};
    // A missing file, a directory or a file over 8 MiB gives -102 without being parsed.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes)
        return -102;
    XMLDocument doc;
    if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS)
        return -102;
    return ReadScheme(doc);
}

int XMLMonitorScheme::SaveFile()
{
    if (m_path.empty())
        return -101;
    XMLDocument doc;
    WriteScheme(doc);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating NUL; one is taken off so the NUL is not written to the file.
    const std::string_view text(printer.CStr(), size_t(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    return halvex3::WriteFileAtomically(m_path, text) ? 0 : -102;
}

int XMLMonitorScheme::ReadScheme(const XMLDocument& doc)
{
    // Nothing is cleared here; LoadFile does that, and a direct call adds to what the store
    // already holds.
    const XMLElement* root = doc.FirstChildElement(kRoot);
    if (!root)
        return -201;
    int result = 0;
    // A file without a Tasks element has no tasks and leaves m_idCreator as it was.
    if (const XMLElement* tasks = root->FirstChildElement("Tasks")) {
        if (!ReadInt(tasks, "idCreator", &m_idCreator))
            return kMissing;
        for (const XMLElement* t = tasks->FirstChildElement("Task"); t && result == 0;
             t = t->NextSiblingElement("Task")) {
            int id = 0;
            int windows = 0;
            const char* name = nullptr;
            if (!ReadInt(t, "id", &id) || !ReadInt(t, "windows", &windows) || !(name = t->Attribute("name"))) {
                result = kMissing;
                break;
            }
            // The task enters the store before its panes are read, so a later missing attribute
            // leaves it in the store, partly filled.
            auto* task = new XMLTask(id, name, windows);
            m_tasks.emplace_back(task);
            // With windows above 64 this fails and creates no pane, yet the task keeps the count
            // it was built with.
            task->CreateWindows(windows);
            for (const XMLElement* w = t->FirstChildElement("Window"); w && result == 0;
                 w = w->NextSiblingElement("Window")) {
                int wndNo = 0;
                if (!ReadInt(w, "wndNO", &wndNo)) {
                    result = kMissing;
                    break;
                }
                // Numbers beyond the task's panes (or beyond 64) have no
                // slot: the element and its cameras are skipped.
                XMLWindow* window = wndNo > INT_MIN ? task->GetWindow(wndNo - 1) : nullptr;
                if (!window)
                    continue;
                for (const XMLElement* c = w->FirstChildElement("Channel"); c; c = c->NextSiblingElement("Channel")) {
                    XMLChannel v;
                    if (!ReadInt(c, "id", &v.id) || !ReadInt(c, "no", &v.no) || !ReadInt(c, "subStream", &v.subStream)
                        || !ReadInt(c, "timeSpan", &v.timeSpan) || !ReadInt(c, "presetPos", &v.presetPos)) {
                        // This break leaves only the camera loop; the window and task loops end
                        // through their result == 0 conditions, and cameras added earlier stay.
                        result = kMissing;
                        break;
                    }
                    window->AddChannel(v.id, v.no, v.subStream, v.timeSpan, v.presetPos);
                }
            }
        }
    }
    // Projects are read only when the tasks were read without error.
    if (result == 0) {
        if (const XMLElement* projects = root->FirstChildElement("Projects")) {
            for (const XMLElement* p = projects->FirstChildElement("Project"); p && result == 0;
                 p = p->NextSiblingElement("Project")) {
                const char* name = p->Attribute("name");
                if (!name) {
                    result = kMissing;
                    break;
                }
                // The project enters the store before its items, so a missing attribute leaves it
                // with the items read so far.
                XMLProject* project = AddProject(name);
                for (const XMLElement* i = p->FirstChildElement("ITask"); i; i = i->NextSiblingElement("ITask")) {
                    int taskId = 0;
                    int begin = 0;
                    if (!ReadInt(i, "id", &taskId) || !ReadInt(i, "beginTime", &begin)) {
                        result = kMissing;
                        break;
                    }
                    // endTime is not read and starts at 0; a negative beginTime wraps in the cast,
                    // so -1 becomes 4294967295.
                    project->AddItemTask(taskId, static_cast<unsigned>(begin), 0);
                }
            }
        }
    }
    // A file with one id on several tasks: the first keeps it (projects and
    // lookups by id find that one); each later one gets a fresh id, so that
    // editing or deleting it by id never touches the other.
    std::set<int> seen;
    // Runs even after an error, over whatever was read. With two tasks of id 5 and idCreator 3,
    // NewTaskId gives the second one 6 and sets idCreator to 6.
    for (auto& task : m_tasks)
        if (!seen.insert(task->GetID()).second)
            task->SetID(NewTaskId());
    return result;
}

void XMLMonitorScheme::WriteScheme(XMLDocument& doc) const
{
    // A reused document holds only this scheme afterwards.
    doc.Clear();
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement(kRoot);
    doc.InsertEndChild(root);
    // Without tasks no Tasks element is written, so idCreator is not saved, and a reload keeps the
    // 0 that ClearTasks set.
    if (!m_tasks.empty()) {
        XMLElement* tasks = doc.NewElement("Tasks");
        root->InsertEndChild(tasks);
        tasks->SetAttribute("idCreator", m_idCreator);
        for (const auto& task : m_tasks) {
            XMLElement* t = doc.NewElement("Task");
            tasks->InsertEndChild(t);
            t->SetAttribute("id", task->GetID());
            t->SetAttribute("name", task->GetName());
            t->SetAttribute("windows", task->GetWindowCount());
            // The count is clamped to the 64 slots; a negative count writes no Window.
            const int count = task->GetWindowCount() < XMLTask::kMaxWindows ? task->GetWindowCount() : XMLTask::kMaxWindows;
            for (int i = 0; i < count; ++i) {
                XMLWindow* window = task->GetWindow(i);
                if (!window)
                    continue;
                XMLElement* w = doc.NewElement("Window");
                t->InsertEndChild(w);
                // Written 1-based, the reverse of the wndNo - 1 in ReadScheme.
                w->SetAttribute("wndNO", window->GetWndNo() + 1);
                for (const auto& c : window->Channels()) {
                    XMLElement* e = doc.NewElement("Channel");
                    w->InsertEndChild(e);
                    e->SetAttribute("id", c->id);
                    e->SetAttribute("no", c->no);
                    e->SetAttribute("subStream", c->subStream);
                    e->SetAttribute("timeSpan", c->timeSpan);
                    e->SetAttribute("presetPos", c->presetPos);
                }
            }
        }
    }
    if (!m_projects.empty()) {
        XMLElement* projects = doc.NewElement("Projects");
        root->InsertEndChild(projects);
        for (const auto& project : m_projects) {
            XMLElement* p = doc.NewElement("Project");
            projects->InsertEndChild(p);
            p->SetAttribute("name", project->GetName());
            for (const auto& item : project->Items()) {
                XMLElement* i = doc.NewElement("ITask");
                p->InsertEndChild(i);
                i->SetAttribute("id", item->taskId);
                i->SetAttribute("beginTime", item->beginTime);
                i->SetAttribute("endTime", item->endTime);
            }
        }
    }
}

int XMLMonitorScheme::NewTaskId()
{
    // Computed in long long so that an id of INT_MAX plus one cannot overflow. With idCreator 10
    // and tasks 3 and 12, next is 13 and idCreator becomes 13.
    long long next = static_cast<long long>(m_idCreator) + 1;
    for (const auto& task : m_tasks)
        if (static_cast<long long>(task->GetID()) + 1 > next)
            next = static_cast<long long>(task->GetID()) + 1;
    // In this case m_idCreator is left unchanged, and the id returned is the smallest positive one
    // not in use.
    if (next > INT_MAX) {
        // Every id up to the largest is thought taken: the smallest free
        // positive one instead of an overflow.
        std::set<int> used;
        for (const auto& task : m_tasks)
            used.insert(task->GetID());
        next = 1;
        while (used.count(static_cast<int>(next)))
            ++next;
        return static_cast<int>(next);
    }
    m_idCreator = static_cast<int>(next);
    return m_idCreator;
}

int XMLMonitorScheme::AddTask(XMLTask* task)
{
    if (!task)
        return -1;
    // Any id the task already had is overwritten.
    task->SetID(NewTaskId());
    m_tasks.emplace_back(task);
    return 0;
}

XMLTask* XMLMonitorScheme::GetTaskById(int id) const
{
    for (const auto& task : m_tasks)
        if (task->GetID() == id)
            return task.get();
    return nullptr;
}

// Stored names are cut to 63 bytes, so a longer name passed here never matches the cut form of
// itself.
bool XMLMonitorScheme::IsTaskExist(const char* name) const
{
    if (!name)
        return false;
    for (const auto& task : m_tasks)
        if (std::strcmp(task->GetName(), name) == 0)
            return true;
    return false;
}

int XMLMonitorScheme::DeleteTaskById(int id)
{
    // Only the first task with the id is deleted; after ReadScheme, ids are unique.
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if ((*it)->GetID() != id)
            continue;
        // A walk standing on the deleted task ends rather than dangle.
        if (it == m_taskCursor)
            m_taskCursor = m_tasks.end();
        std::unique_ptr<XMLTask> gone = std::move(*it);
        m_tasks.erase(it);
        // Items of every project that start this task go too, so no project is left naming a
        // deleted id.
        RemoveTaskFromProjects(id);
        return 0;
    }
    return -1;
}

void XMLMonitorScheme::RemoveTaskFromProjects(int id)
{
    for (auto& project : m_projects)
        project->RemoveItemTasksOfTask(id);
}

XMLTask* XMLMonitorScheme::GetFirstTask()
{
    m_taskCursor = m_tasks.begin();
    return m_taskCursor == m_tasks.end() ? nullptr : m_taskCursor->get();
}

XMLTask* XMLMonitorScheme::GetNextTask()
{
    if (m_taskCursor == m_tasks.end())
        return nullptr;
    ++m_taskCursor;
    return m_taskCursor == m_tasks.end() ? nullptr : m_taskCursor->get();
}

// Resets m_idCreator to 0; projects, and any items naming the removed tasks, are kept.
void XMLMonitorScheme::ClearTasks()
{
    m_tasks.clear();
    m_taskCursor = m_tasks.end();
    m_idCreator = 0;
}

// Names are not checked for duplicates; the constructor cuts the name to 63 bytes.
XMLProject* XMLMonitorScheme::AddProject(const char* name)
{
    auto* p = new XMLProject(name);
    m_projects.emplace_back(p);
    return p;
}

XMLProject* XMLMonitorScheme::GetFirstProject()
{
    m_projectCursor = m_projects.begin();
    return m_projectCursor == m_projects.end() ? nullptr : m_projectCursor->get();
}

XMLProject* XMLMonitorScheme::GetNextProject()
{
    if (m_projectCursor == m_projects.end())
        return nullptr;
    ++m_projectCursor;
    return m_projectCursor == m_projects.end() ? nullptr : m_projectCursor->get();
}

void XMLMonitorScheme::ClearProjects()
{
    m_projects.clear();
    m_projectCursor = m_projects.end();
}
