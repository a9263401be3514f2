// The image component's rules, on a stand-in for the page's resource table.
#include "platform/components/image/image_commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvo::platform::components::image {
namespace {

class FakeHost : public ImageHost {
 public:
  std::uint32_t keep(Image image) override {
    images[next_] = std::move(image);
    return next_++;
  }
  Result<const Image*> image(std::uint32_t rid) override {
    const auto found = images.find(rid);
    if (found == images.end()) return Err{"resource id " + std::to_string(rid) + " is invalid"};
    return &found->second;
  }
  std::function<std::shared_ptr<ImageHost>()> later() override {
    return [] { return std::shared_ptr<ImageHost>(); };
  }

  std::map<std::uint32_t, Image> images;

 private:
  std::uint32_t next_ = 1;
};

struct Answer {
  bool given = false;
  bool ok = false;
  Json value;
};

Answer run(ImageHost& host, const std::string& command, Payload payload) {
  auto answer = std::make_shared<Answer>();
  CommandCall call{"plugin:image|" + command,
                   std::move(payload),
                   {},
                   nullptr,
                   nullptr,
                   Responder([answer](bool ok, Json value) {
                     *answer = Answer{true, ok, std::move(value)};
                   })};
  run_image_command(host, call, command);
  return *answer;
}

Json pixels(std::size_t bytes) {
  return Json(std::vector<unsigned>(bytes, 7));
}

TEST(ImageCommands, NewKeepsThePixelsAndAnswersTheirId) {
  FakeHost host;
  const Answer made = run(host, "new", Json{{"rgba", pixels(8)}, {"width", 2u}, {"height", 1u}});
  ASSERT_TRUE(made.given && made.ok) << made.value.dump();
  const auto rid = made.value.get<std::uint32_t>();
  ASSERT_EQ(host.images.count(rid), 1u);
  EXPECT_EQ(host.images.at(rid).rgba, std::vector<std::uint8_t>(8, 7));

  const Answer size = run(host, "size", Json{{"rid", rid}});
  EXPECT_EQ(size.value, (Json{{"width", 2u}, {"height", 1u}}));
  const Answer rgba = run(host, "rgba", Json{{"rid", rid}});
  EXPECT_EQ(rgba.value, pixels(8));
}

TEST(ImageCommands, RefusesBadArgumentsBeforeKeepingAnything) {
  FakeHost host;
  const std::pair<Json, std::string> cases[] = {
      {Json{{"rgba", pixels(12)}, {"width", 2u}, {"height", 1u}},
       "the pixels do not match the size: expected 8 bytes, got 12"},
      {Json{{"rgba", Json::array({1u, 256u})}, {"width", 1u}, {"height", 1u}},
       "expected a list of bytes"},
      {Json{{"rgba", Json::array({1u, -1})}, {"width", 1u}, {"height", 1u}},
       "expected a list of bytes"},
      {Json{{"rgba", "pixels"}, {"width", 1u}, {"height", 1u}}, "expected a list of bytes"},
      {Json{{"rgba", pixels(4)}, {"width", -1}, {"height", 1u}}, "expected an unsigned integer"},
      {Json{{"rgba", pixels(4)}, {"width", 1u}, {"height", 4294967296u}},
       "expected an unsigned integer"},
  };
  for (const auto& [args, text] : cases) {
    const Answer answer = run(host, "new", args);
    ASSERT_TRUE(answer.given) << args.dump();
    EXPECT_FALSE(answer.ok) << args.dump();
    EXPECT_NE(answer.value.get<std::string>().find(text), std::string::npos)
        << args.dump() << " -> " << answer.value.dump();
  }
  EXPECT_TRUE(host.images.empty());
}

TEST(ImageCommands, ReadsNeedALiveResourceId) {
  FakeHost host;
  for (const Json& args :
       {Json{{"rid", 9u}}, Json{{"rid", -1}}, Json{{"rid", "one"}}, Json::object()}) {
    for (const char* command : {"size", "rgba"}) {
      const Answer answer = run(host, command, args);
      ASSERT_TRUE(answer.given) << command << " " << args.dump();
      EXPECT_FALSE(answer.ok) << command << " " << args.dump();
    }
  }
  EXPECT_EQ(run(host, "size", Json{{"rid", 9u}}).value, Json("resource id 9 is invalid"));
}

TEST(ImageCommands, DecodingCallsCheckTheirArgumentsFirst) {
  FakeHost host;
  EXPECT_FALSE(run(host, "from_path", Json::object()).ok);
  EXPECT_FALSE(run(host, "from_bytes", Json{{"bytes", "png"}}).ok);
  EXPECT_TRUE(is_image_command("from_bytes"));
  EXPECT_FALSE(is_image_command("close"));
}

TEST(ImageCommands, FromFileReadsOnlyRegularFilesWithinTheBudget) {
  EXPECT_FALSE(image_from_file("/nonexistent/icon.png").ok());
  EXPECT_FALSE(image_from_file("/").ok());
}

}  // namespace
}  // namespace orvo::platform::components::image
