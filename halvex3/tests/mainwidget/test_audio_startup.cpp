// The Qt microphone service is one of the process-wide objects the main
// window makes at start-up: it lives on the GUI thread, nothing opens it,
// and it goes with the window's other singletons.
#include "mainwidget_fixture.h"

#include "media/audiocollection.h"

using namespace mw;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new mods::AppEnv);

TEST_F(MainWidgetTest, TheMicrophoneServiceIsMadeAtStartUpAndReleasedWithTheWindow)
{
    CAudioCollection::ReleaseInstance();
    ASSERT_EQ(CAudioCollection::ExistingInstance(), nullptr);
    Build();
    CAudioCollection* audio = CAudioCollection::ExistingInstance();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->thread(), window->thread());
    EXPECT_FALSE(audio->IsOpen());
    window->ReleaseAll();
    EXPECT_EQ(CAudioCollection::ExistingInstance(), nullptr);
}
