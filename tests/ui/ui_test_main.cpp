// The window tests run real widgets without a display, in a private runtime and trash folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ui/application.h"
#include "ui_support.h"

namespace tessra::test {

RecordingPrompter& Prompts() {
    static RecordingPrompter prompter;
    return prompter;
}

}  // namespace tessra::test

int main(int argc, char** argv) {
    std::string home = (std::filesystem::temp_directory_path() / "tessra-ui-XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    const std::string data = home + "/data";
    std::filesystem::create_directories(data);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);    // the local pane's trash
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);  // the recent disk files
    int result = 0;
    {
        tessra::TessraApplication app(argc, argv, tessra::test::Prompts());
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all(home);
    return result;
}
