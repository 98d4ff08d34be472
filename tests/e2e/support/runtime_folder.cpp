// Every door an end-to-end test starts with a line serves its console in the default folder, which
// is in XDG_RUNTIME_DIR: for the whole run that is a private folder of the test program's own,
// never the user's, where other developers' doors and tests may be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateRuntimeFolder : public testing::Environment {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/onel-e2e-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

  private:
    std::string folder_;
};

[[maybe_unused]] testing::Environment* const privateRuntimeFolder =
    testing::AddGlobalTestEnvironment(new PrivateRuntimeFolder);

} // namespace
