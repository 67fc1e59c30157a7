// What a sync plans from a local tree and the disk's records, without any server.
#include "transfer/sync_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "model/sha256.h"
#include "support/test_files.h"
#include "transfer/local_path.h"

namespace tessra::test {
namespace {

namespace fs = std::filesystem;

// Checks exclude patterns alone, then whole sync plans built from real files in a scratch folder
// and records in an in-memory disk. The fixture's helpers fill the two sides, scan both with the
// same rules, hand the results to PlanSync and flatten the planned steps into a map from path to
// words, which the tests compare. A test writes a local file before it asks for that file's time,
// as the time is read from the file itself.
TEST(ExcludeRules, PatternsAsRsyncUsersWriteThem) {
    struct Case {
        const char* pattern;
        const char* path;
        // Whether the path is asked about as a folder; a pattern ending in a slash matches only
        // then.
        bool folder;
        bool excluded;
    };
    const Case cases[] = {
        {"*.tmp", "a.tmp", false, true},
        {"*.tmp", "deep/er/a.tmp", false, true},
        {"*.tmp", "a.tmp.keep", false, false},
        {"*.tmp", ".hidden.tmp", false, true},
        {".cache/", ".cache", true, true},
        {".cache/", "x/.cache", true, true},
        {".cache/", ".cache", false, false},  // a file of that name stays
        {"**/node_modules/", "node_modules", true, true},
        {"**/node_modules/", "web/app/node_modules", true, true},
        {"/build", "build", true, true},
        {"/build", "src/build", true, false},
        {"docs/*.pdf", "docs/a.pdf", false, true},
        {"docs/*.pdf", "old/docs/a.pdf", false, true},
        {"docs/*.pdf", "docs/sub/a.pdf", false, false},
        {"docs/**.pdf", "docs/sub/a.pdf", false, true},
        {"# a comment", "# a comment", false, false},
        {"photo?.jpg", "photo1.jpg", false, true},
        {"[ab].txt", "c.txt", false, false},
    };
    for (const Case& c : cases) {
        // New rules for each case, so that a pattern of an earlier one cannot decide this one.
        ExcludeRules rules;
        rules.Add(c.pattern);
        EXPECT_EQ(rules.Excludes(c.path, c.folder), c.excluded) << c.pattern << " / " << c.path;
    }
    // A folder's own file applies below that folder only.
    ExcludeRules rules;
    rules.Add("*.log", "sub");
    EXPECT_TRUE(rules.Excludes("sub/a.log", false));
    EXPECT_TRUE(rules.Excludes("sub/x/a.log", false));
    EXPECT_FALSE(rules.Excludes("a.log", false));
}

class SyncPlanTest : public ::testing::Test {
  protected:
    // A local file and, when stored, its disk record as a whole upload of it recorded it.
    void Local(const std::string& path, const std::string& data) { WriteFile(top() / path, data); }
    // Makes the folders on the way if they are missing, then one file record with a single piece
    // on account 0. With whole false the piece holds half the bytes, while size and hash still
    // describe the full data: "0123456789" gives a file of 10 with a piece of 5.
    UNITEFILE* Stored(const std::string& path, const std::string& data, int64_t time,
                      bool whole = true) {
        const fs::path p(path);
        DIRECTORY* folder = disk_.Root();
        // A path without a folder has an empty parent, so the loop does not run and the file lands
        // in the root.
        for (const auto& part : p.parent_path()) {
            DIRECTORY* sub = disk_.FindDirectory(part.string(), folder);
            folder = sub ? sub : disk_.NewDirectory(part.string(), folder);
        }
        UNITEFILE* file = disk_.NewUniteFile(p.filename().string(), path,
                                             static_cast<int64_t>(data.size()), "", folder);
        disk_.NewZibFile(file, 0, path + "00.ZIB",
                         static_cast<int64_t>(whole ? data.size() : data.size() / 2));
        file->Sha256 = Sha256Of(data);
        file->SourceTime = time;
        return file;
    }
    int64_t TimeOf(const std::string& path) {
        LocalStamp stamp;
        // EXPECT rather than ASSERT: an ASSERT returns without a value, which does not compile in
        // a function that returns one.
        EXPECT_TRUE(StampOf((top() / path).string(), stamp));
        return stamp.Time;
    }
    SyncPlan Plan(SyncOptions options, ExcludeRules rules = {}) {
        const LocalTree local = ScanLocal(top().string(), rules);
        // The disk is scanned with the rules the local tree was, so an excluded file is missing
        // from both sides and not taken for one that was deleted locally.
        return PlanSync(top().string(), local, ScanDisk(disk_, *disk_.Root(), rules), options);
    }
    static std::map<std::string, std::string> Steps(const SyncPlan& plan) {
        std::map<std::string, std::string> steps;
        // Indexed by the value of the step's Action, so the words must stay in the order of that
        // enum.
        const char* words[] = {"send", "replace", "continue", "move", "delete"};
        for (const auto* list : {&plan.Moves, &plan.Copies, &plan.Deletes})
            for (const SyncStep& step : *list)
                steps[step.Path] = words[static_cast<int>(step.Action)] +
                                   (step.From.empty() ? "" : " from " + step.From);
        return steps;
    }
    fs::path top() const { return scratch_.Path() / "top"; }

    TempDir scratch_;
    ZIBDISK disk_;
};

TEST_F(SyncPlanTest, ToTheDiskEachFileIsToldByItsRecord) {
    Local("same.txt", "same");
    Stored("same.txt", "same", TimeOf("same.txt"));
    Local("touched.txt", "new!");  // same size, other bytes and time
    Stored("touched.txt", "old!", TimeOf("touched.txt") - 1'000'000'000);
    Local("older.txt", "kept");  // stored before times were kept: the hash tells
    UNITEFILE* older = Stored("older.txt", "kept", 0);
    Local("touched.bin", "same bytes");  // touched since: the hash tells too
    UNITEFILE* touched = Stored("touched.bin", "same bytes", TimeOf("touched.bin") - 5);
    Local("half.bin", "0123456789");  // an upload killed half-way, its source unchanged
    Stored("half.bin", "0123456789", TimeOf("half.bin"), false);
    Local("sub/renamed.bin", "moving bytes");
    // Same bytes under another path: planned as a move although the recorded time differs from the
    // local file's.
    Stored("moved.bin", "moving bytes", 1);
    Local("added.txt", "added");
    Stored("gone.txt", "gone", 1);
    Stored("oldfolder/gone2.txt", "gone too", 1);
    Local("x.tmp", "excluded");
    Stored("keep.tmp", "excluded on the disk too", 1);

    ExcludeRules rules;
    rules.Add("*.tmp");
    SyncPlan plan = Plan({SyncWay::ToDisk, false, false}, rules);
    EXPECT_EQ(Steps(plan),
              (std::map<std::string, std::string>{{"touched.txt", "replace"},
                                                  {"half.bin", "continue"},
                                                  {"sub/renamed.bin", "move from moved.bin"},
                                                  {"added.txt", "send"}}))
        << "nothing is deleted without --delete";
    // same.txt, older.txt and touched.bin; the last two needed their hash to show it.
    EXPECT_EQ(plan.Unchanged, 3);
    // Files whose bytes match but whose recorded time does not: the plan carries the local time
    // for their records. same.txt already has the right one.
    ASSERT_EQ(plan.Stamps.size(), 2u);
    EXPECT_EQ(plan.Stamps[0].File, older);
    EXPECT_EQ(plan.Stamps[1].File, touched);
    EXPECT_EQ(plan.Stamps[1].Time, TimeOf("touched.bin"));
    EXPECT_EQ(plan.NewFolders, std::vector<std::string>{"sub"});

    plan = Plan({SyncWay::ToDisk, false, true}, rules);
    const auto steps = Steps(plan);
    EXPECT_EQ(steps.at("gone.txt"), "delete");
    EXPECT_EQ(steps.at("oldfolder/gone2.txt"), "delete");
    EXPECT_FALSE(steps.count("keep.tmp")) << "what the rules exclude is not the sync's";
    ASSERT_EQ(plan.OldFolders.size(), 1u);
    EXPECT_EQ(plan.OldFolders[0].Path, "oldfolder");

    // --checksum reads the hash even where the time matches.
    Local("same.txt", "SAME");
    // Rewriting the file gave it a new time. With the record set to that time and both contents 4
    // bytes long, only the hash can tell "same" from "SAME".
    disk_.FindUniteFile("same.txt", disk_.Root())->SourceTime = TimeOf("same.txt");
    EXPECT_FALSE(Steps(Plan({SyncWay::ToDisk, false, false}, rules)).count("same.txt"));
    EXPECT_EQ(Steps(Plan({SyncWay::ToDisk, true, false}, rules)).at("same.txt"), "replace");
}

TEST_F(SyncPlanTest, ToTheLocalFolderMovesAndDeletesThere) {
    Local("a.txt", "aaaa");
    Stored("a.txt", "aaaa", TimeOf("a.txt"));
    Local("local-name.bin", "renamed on the disk");
    Stored("disk-name.bin", "renamed on the disk", 7);
    Local("changed.txt", "local");
    // Both contents are 5 bytes long, so size does not give the change away.
    Stored("changed.txt", "other", TimeOf("changed.txt") + 1);
    Stored("new/n.txt", "n", 7);
    // Only 4 of its 9 bytes are in the piece, so there is no whole file to fetch: it is reported
    // as skipped, not planned.
    Stored("partial.bin", "not whole", 7, false);
    Local("extra.txt", "only here");

    const SyncPlan plan = Plan({SyncWay::ToLocal, false, true});
    // The words are the same for both ways: "send" here brings n.txt to the local folder. Deleting
    // is on, yet local-name.bin gets no delete step, as the move already uses it up.
    EXPECT_EQ(Steps(plan),
              (std::map<std::string, std::string>{{"disk-name.bin", "move from local-name.bin"},
                                                  {"changed.txt", "replace"},
                                                  {"new/n.txt", "send"},
                                                  {"extra.txt", "delete"}}));
    EXPECT_EQ(plan.Unchanged, 1);
    EXPECT_EQ(plan.NewFolders, std::vector<std::string>{"new"});
    ASSERT_EQ(plan.Skipped.size(), 1u);
    EXPECT_NE(plan.Skipped[0].find("partial.bin"), std::string::npos);
}

}  // namespace
}  // namespace tessra::test
