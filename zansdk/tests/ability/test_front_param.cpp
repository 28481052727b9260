// Camera parameters merged channel by channel into a local template: entry
// expansion, the older answer layout, group removal and the special
// day/night filter and light-inhibit merges.
#include <string>

#include <gtest/gtest.h>

#include "AbilityInternal.h"
#include "ability_test_support.h"

using namespace abilitytest;

namespace {

// Feeds MergeFrontParam pairs of camera-parameter documents and compares its output with an
// expected document after both pass through Canonical. Local wraps one template channel entry in
// the DecviceAbility/CAMERAPARA frame. Dev wraps a device answer's channel list as given. Mixed
// builds the expected result, whose root carries xmlType="mix". R yields the Range/Default pair
// most parameters use. Each table row states one merge rule. The loop parses both sides, merges
// into a 16 KiB buffer and requires a zero return before comparing.
std::string Local(const std::string& entry)
{
    return "<DecviceAbility><CAMERAPARA version=\"2.0\"><ChannelList><ChannelEntry>" + entry +
           "</ChannelEntry></ChannelList></CAMERAPARA></DecviceAbility>";
}

// Unlike Local, the device side has no DecviceAbility wrapper and takes its list text raw. A row
// can therefore leave out ChannelEntry and imitate the older answer layout, where ChannelNumber
// and parameters sit directly in ChannelList.
std::string Dev(const std::string& list)
{
    return "<CAMERAPARA version=\"2.0\"><ChannelList>" + list + "</ChannelList></CAMERAPARA>";
}

// Both inputs and the output carry version 2.0; only the merged output adds the mix marker.
std::string Mixed(const std::string& entries)
{
    return "<CAMERAPARA version=\"2.0\" xmlType=\"mix\"><ChannelList>" + entries + "</ChannelList></CAMERAPARA>";
}

// Rows mix the two sides through this pair. R("D", "L") means the range came from the device while
// the default stayed from the template, because the device sent a Range but no Default.
std::string R(const char* range, const char* def)
{
    return std::string("<Range>") + range + "</Range><Default>" + def + "</Default>";
}

} // namespace

TEST(AbilityFrontParam, MergeTable)
{
    // The comparison goes through Canonical, so xmllint must be available.
    ABILITY_REQUIRE_TOOL("xmllint");
    std::string four;
    std::string fourMerged;
    // Four device entries numbered 1 to 4 each carry their own range and default. With a single
    // local entry numbered 0, the expected output has four entries: the template is repeated for
    // each device entry and fully overwritten, since the device supplies both Range and Default.
    for (int k = 1; k <= 4; ++k) {
        const std::string n = std::to_string(k);
        four += "<ChannelEntry><ChannelNumber>" + n + "</ChannelNumber><IrisMode>" + R(("D" + n).c_str(), "d") +
                "</IrisMode></ChannelEntry>";
        fourMerged += "<ChannelEntry><ChannelNumber>" + n + "</ChannelNumber><IrisMode>" +
                      R(("D" + n).c_str(), "d") + "</IrisMode></ChannelEntry>";
    }
    // Rows cover the rules in order: one local entry expands to every device entry; an entry-less
    // answer still yields a ChannelEntry; groups and limits absent on the device; the schedule
    // inside or beside the day/night filter; attribute merging for light inhibit; and a Mirror
    // placed before IrisMode in the template, which keeps its local values while IrisMode takes
    // the device's.
    const struct {
        const char* name;
        // Template text wrapped by Local. Its channel number 0 never survives; the output uses the
        // device's numbers, such as 7 or 1.
        std::string local;
        // In the older layout row, ChannelNumber 7 and IrisMode sit straight in ChannelList, yet
        // the expected output wraps them in a ChannelEntry.
        std::string dev;
        // In the missing-group row, the device lacks WDR and lacks GainLevel's Min. The whole WDR
        // group disappears, while Min keeps the template's 0 beside the device's Max 80 and
        // Default 40. For light inhibit, the device's min="2" wins and max, absent on the device,
        // is written empty.
        std::string expected;
    } cases[] = {
        {"one local entry, four device entries",
         Local("<ChannelNumber>0</ChannelNumber><IrisMode>" + R("L", "L") + "</IrisMode>"), Dev(four),
         Mixed(fourMerged)},
        {"older layout without entries",
         Local("<ChannelNumber>0</ChannelNumber><IrisMode>" + R("L", "L") + "</IrisMode>"),
         Dev("<ChannelNumber>7</ChannelNumber><IrisMode><Range>D</Range></IrisMode>"),
         Mixed("<ChannelEntry><ChannelNumber>7</ChannelNumber><IrisMode>" + R("D", "L") +
               "</IrisMode></ChannelEntry>")},
        {"a missing group goes, a missing limit stays",
         Local("<ChannelNumber>0</ChannelNumber><GainLevel><Min>0</Min><Max>100</Max><Default>50</Default></GainLevel>"
               "<WDR><WDREnabled>" + R("L", "L") + "</WDREnabled></WDR><Backlight><BacklightMode>" + R("L", "L") +
               "</BacklightMode></Backlight>"),
         Dev("<ChannelEntry><ChannelNumber>1</ChannelNumber><GainLevel><Max>80</Max><Default>40</Default></GainLevel>"
             "<Backlight><BacklightMode><Range>on</Range></BacklightMode></Backlight></ChannelEntry>"),
         Mixed("<ChannelEntry><ChannelNumber>1</ChannelNumber><GainLevel><Min>0</Min><Max>80</Max><Default>40</Default>"
               "</GainLevel><Backlight><BacklightMode>" + R("on", "L") + "</BacklightMode></Backlight></ChannelEntry>")},
        {"switch schedule inside the filter",
         Local("<ChannelNumber>0</ChannelNumber><DayNightFilter><DayNightFilterType>" + R("L", "L") +
               "</DayNightFilterType><SwitchSchedule><SwitchScheduleEnabled>" + R("L", "L") +
               "</SwitchScheduleEnabled><TimeSchedule><BeginTime>L</BeginTime><EndTime>L</EndTime></TimeSchedule>"
               "</SwitchSchedule><AlarmInTrigType><Range>L</Range></AlarmInTrigType></DayNightFilter>"),
         Dev("<ChannelEntry><ChannelNumber>1</ChannelNumber><DayNightFilter><DayNightFilterType>" + R("D", "D") +
             "</DayNightFilterType><SwitchSchedule><SwitchScheduleEnabled>" + R("D", "D") +
             "</SwitchScheduleEnabled><TimeSchedule><BeginTime>D</BeginTime><EndTime>D</EndTime></TimeSchedule>"
             "</SwitchSchedule><AlarmInTrigType><Range>D</Range></AlarmInTrigType></DayNightFilter></ChannelEntry>"),
         Mixed("<ChannelEntry><ChannelNumber>1</ChannelNumber><DayNightFilter><DayNightFilterType>" + R("D", "D") +
               "</DayNightFilterType><SwitchSchedule><SwitchScheduleEnabled>" + R("D", "D") +
               "</SwitchScheduleEnabled><TimeSchedule><BeginTime>D</BeginTime><EndTime>D</EndTime></TimeSchedule>"
               "</SwitchSchedule><AlarmInTrigType><Range>D</Range></AlarmInTrigType></DayNightFilter>"
               "</ChannelEntry>")},
        {"switch schedule beside the filter (older answer)",
         Local("<ChannelNumber>0</ChannelNumber><DayNightFilter><DayNightFilterType>" + R("L", "L") +
               "</DayNightFilterType><SwitchSchedule><SwitchScheduleEnabled>" + R("L", "L") +
               "</SwitchScheduleEnabled><DayNightFilterTime><Min>L</Min></DayNightFilterTime>"
               "<TimeSchedule><BeginTime>L</BeginTime></TimeSchedule></SwitchSchedule>"
               "<AlarmInTrigType><Range>L</Range></AlarmInTrigType></DayNightFilter>"),
         Dev("<ChannelEntry><ChannelNumber>1</ChannelNumber><DayNightFilter><DayNightFilterType><Range>D</Range>"
             "</DayNightFilterType><AlarmInTrigType><Range>D</Range></AlarmInTrigType></DayNightFilter>"
             "<SwitchSchedule><SwitchScheduleEnabled><Range>D</Range></SwitchScheduleEnabled>"
             "<TimeSchedule><BeginTime>D</BeginTime></TimeSchedule></SwitchSchedule></ChannelEntry>"),
         // Found beside the filter: the time schedule is not merged, a limit
         // the device lacks goes, and the trigger type is looked for inside
         // the schedule, where it is missing.
         Mixed("<ChannelEntry><ChannelNumber>1</ChannelNumber><DayNightFilter><DayNightFilterType>" + R("D", "L") +
               "</DayNightFilterType><SwitchSchedule><SwitchScheduleEnabled>" + R("D", "L") +
               "</SwitchScheduleEnabled><TimeSchedule><BeginTime>L</BeginTime></TimeSchedule></SwitchSchedule>"
               "</DayNightFilter></ChannelEntry>")},
        {"no switch schedule anywhere",
         Local("<ChannelNumber>0</ChannelNumber><DayNightFilter><DayNightFilterType>" + R("L", "L") +
               "</DayNightFilterType><SwitchSchedule><SwitchScheduleEnabled>" + R("L", "L") +
               "</SwitchScheduleEnabled></SwitchSchedule><AlarmInTrigType><Range>L</Range></AlarmInTrigType>"
               "</DayNightFilter>"),
         Dev("<ChannelEntry><ChannelNumber>1</ChannelNumber><DayNightFilter><DayNightFilterType><Range>D</Range>"
             "</DayNightFilterType><AlarmInTrigType><Range>D</Range></AlarmInTrigType></DayNightFilter></ChannelEntry>"),
         Mixed("<ChannelEntry><ChannelNumber>1</ChannelNumber><DayNightFilter><DayNightFilterType>" + R("D", "L") +
               "</DayNightFilterType><AlarmInTrigType><Range>D</Range></AlarmInTrigType></DayNightFilter>"
               "</ChannelEntry>")},
        {"light inhibit attributes",
         Local("<ChannelNumber>0</ChannelNumber><LightInhibit><LightInhibitEnable opt=\"L\"/>"
               "<level min=\"0\" max=\"10\"/></LightInhibit>"),
         Dev("<ChannelEntry><ChannelNumber>1</ChannelNumber><LightInhibit><LightInhibitEnable opt=\"D\"/>"
             "<level min=\"2\"/></LightInhibit></ChannelEntry>"),
         Mixed("<ChannelEntry><ChannelNumber>1</ChannelNumber><LightInhibit><LightInhibitEnable opt=\"D\"/>"
               "<level min=\"2\" max=\"\"/></LightInhibit></ChannelEntry>")},
        {"mirror before iris mode is not seen",
         Local("<ChannelNumber>0</ChannelNumber><Mirror>" + R("L", "L") + "</Mirror><IrisMode>" + R("L", "L") +
               "</IrisMode>"),
         Dev("<ChannelEntry><ChannelNumber>1</ChannelNumber><IrisMode>" + R("D", "D") + "</IrisMode><Mirror>" +
             R("D", "D") + "</Mirror></ChannelEntry>"),
         Mixed("<ChannelEntry><ChannelNumber>1</ChannelNumber><Mirror>" + R("L", "L") + "</Mirror><IrisMode>" +
               R("D", "D") + "</IrisMode></ChannelEntry>")},
    };
    for (const auto& c : cases) {
        CXmlDoc local;
        local.SetDoc(c.local.c_str());
        CXmlDoc dev;
        dev.SetDoc(c.dev.c_str());
        // 16 KiB of zeros, so c_str() on the buffer stops where the merge's text ends, as long as
        // the result fits.
        std::string out(1 << 14, '\0');
        // A nonzero return aborts the whole test with the failing row's name.
        ASSERT_EQ(ability::MergeFrontParam(local, dev, out.data(), static_cast<uint32_t>(out.size())), 0) << c.name;
        // The raw merge output is printed after the row name, so a difference can be read against
        // the expected text.
        EXPECT_EQ(Canonical(out.c_str()), Canonical(c.expected)) << c.name << "\n" << out.c_str();
    }
}
