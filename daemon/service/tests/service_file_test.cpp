// The texts of the three kinds of start-at-login entry, and the program read
// back out of them over awkward paths.
#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"
#include "daemon/service/service_file.hpp"

namespace corvanel::daemon {
namespace {

using testing::ScopedEnv;
using testing::TempHome;

ServiceSetup ann(ServiceKind kind) {
  return ServiceSetup{
      .env = {{"CORVANEL_HOME", "/home/ann/.corvanel"}, {"CORVANEL_TMUX_SOCKET", "work"}},
      .paths = HomePaths{"/home/ann/.corvanel", "work"},
      .program = "/opt/corvanel/bin/corvaneld",
      .shell = "/bin/bash",
      .user_home = "/home/ann",
      .kind = kind,
  };
}

TEST(ServiceFile, TheSystemdUnit) {
  auto file = service_file(ann(ServiceKind::systemd));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->name, "corvaneld");
  EXPECT_EQ(file->path, "/home/ann/.config/systemd/user/corvaneld.service");
  EXPECT_EQ(file->text,
            "[Unit]\n"
            "Description=corvaneld, terminals on this computer for your phone\n"
            "After=network-online.target\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"/bin/bash\" -lc \"exec '/opt/corvanel/bin/corvaneld' run\"\n"
            "Environment=\"CORVANEL_HOME=/home/ann/.corvanel\"\n"
            "Environment=\"CORVANEL_TMUX_SOCKET=work\"\n"
            "Restart=on-failure\n"
            "RestartSec=10\n"
            "# Terminals live in tmux and must outlive the daemon.\n"
            "KillMode=process\n"
            "StandardOutput=append:/home/ann/.corvanel/logs/corvaneld.log\n"
            "StandardError=append:/home/ann/.corvanel/logs/corvaneld.log\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST(ServiceFile, TheLaunchdAgent) {
  ServiceSetup setup = ann(ServiceKind::launchd);
  setup.user_home = "/Users/ann & bob";
  auto file = service_file(setup);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->name, "com.corvanel.corvaneld");
  EXPECT_EQ(file->path, "/Users/ann & bob/Library/LaunchAgents/com.corvanel.corvaneld.plist");
  EXPECT_EQ(file->text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>com.corvanel.corvaneld</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/bin/bash</string>\n"
            "\t\t<string>-lc</string>\n"
            "\t\t<string>exec '/opt/corvanel/bin/corvaneld' run</string>\n"
            "\t</array>\n"
            "\t<key>EnvironmentVariables</key>\n"
            "\t<dict>\n"
            "\t\t<key>CORVANEL_HOME</key>\n"
            "\t\t<string>/home/ann/.corvanel</string>\n"
            "\t\t<key>CORVANEL_TMUX_SOCKET</key>\n"
            "\t\t<string>work</string>\n"
            "\t</dict>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "\t<key>KeepAlive</key>\n"
            "\t<dict>\n"
            "\t\t<key>SuccessfulExit</key>\n"
            "\t\t<false/>\n"
            "\t</dict>\n"
            "\t<key>ThrottleInterval</key>\n"
            "\t<integer>10</integer>\n"
            "\t<key>AbandonProcessGroup</key>\n"
            "\t<true/>\n"
            "\t<key>WorkingDirectory</key>\n"
            "\t<string>/Users/ann &amp; bob</string>\n"
            "\t<key>StandardOutPath</key>\n"
            "\t<string>/home/ann/.corvanel/logs/corvaneld.log</string>\n"
            "\t<key>StandardErrorPath</key>\n"
            "\t<string>/home/ann/.corvanel/logs/corvaneld.log</string>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(ServiceFile, TheRunValue) {
  auto file = service_file(ann(ServiceKind::registry));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->name, "corvaneld");
  EXPECT_EQ(file->path, "/home/ann/.corvanel/corvaneld.startup");
  EXPECT_EQ(file->text, "\"/opt/corvanel/bin/corvaneld\" start");
}

TEST(ServiceFile, EnvironmentLinesFollowTheVariablesThatAreSet) {
  ServiceSetup setup = ann(ServiceKind::systemd);
  setup.env = {};
  auto bare = service_file(setup);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text.find("Environment="), std::string::npos);
  EXPECT_EQ(service_file(ann(ServiceKind::launchd))->text.find("EnvironmentVariables") != std::string::npos, true);
  setup.kind = ServiceKind::launchd;
  EXPECT_EQ(service_file(setup)->text.find("EnvironmentVariables"), std::string::npos);

  // systemd expands % in Environment= but not $; quotes and backslashes are escaped.
  setup.kind = ServiceKind::systemd;
  setup.env = {{"CORVANEL_HOME", R"(/srv/a "b" \c $HOME 100%)"}};
  std::string text = service_file(setup)->text;
  EXPECT_NE(text.find("\"/bin/bash\" -lc \"exec '/opt/corvanel/bin/corvaneld' run\"\n"
                      "Environment=\"CORVANEL_HOME=/srv/a \\\"b\\\" \\\\c $HOME 100%%\"\n"
                      "Restart=on-failure\n"),
            std::string::npos)
      << text;
}

TEST(ServiceFile, PercentInTheLogPathIsDoubled) {
  ServiceSetup setup = ann(ServiceKind::systemd);
  setup.paths.home = "/home/ann/50% off";
  std::string text = service_file(setup)->text;
  EXPECT_NE(text.find("StandardOutput=append:/home/ann/50%% off/logs/corvaneld.log\n"
                      "StandardError=append:/home/ann/50%% off/logs/corvaneld.log\n"),
            std::string::npos)
      << text;
}

TEST(ServiceFile, AValueWithAControlCharacterIsRefused) {
  struct Case {
    ServiceKind kind;
    void (*spoil)(ServiceSetup&);
    std::string error;
  };
  const Case cases[] = {
      {ServiceKind::systemd, [](ServiceSetup& s) { s.program = "/opt/x\n[Service]\nExecStartPre=/bin/evil"; },
       "the program path holds a control character, which a service file cannot carry"},
      {ServiceKind::systemd, [](ServiceSetup& s) { s.env[0].second = "/home/ann\nExecStartPre=/bin/evil"; },
       "the value of CORVANEL_HOME holds a control character, which a service file cannot carry"},
      {ServiceKind::systemd, [](ServiceSetup& s) { s.paths.home = "/home/ann/\r.corvanel"; },
       "the log path holds a control character, which a service file cannot carry"},
      {ServiceKind::systemd, [](ServiceSetup& s) { s.shell = "/bin/ba\tsh"; },
       "the login shell holds a control character, which a service file cannot carry"},
      {ServiceKind::launchd, [](ServiceSetup& s) { s.name = "com.x\x7f"; },
       "the service name holds a control character, which a service file cannot carry"},
      {ServiceKind::launchd, [](ServiceSetup& s) { s.user_home = "/Users/a\nb"; },
       "the home folder holds a control character, which a service file cannot carry"},
      {ServiceKind::registry, [](ServiceSetup& s) { s.program = "C:\\x\n"; },
       "the program path holds a control character, which a service file cannot carry"},
  };
  for (const Case& c : cases) {
    ServiceSetup setup = ann(c.kind);
    c.spoil(setup);
    auto file = service_file(setup);
    ASSERT_FALSE(file) << file->text;
    EXPECT_EQ(file.error().message, c.error);
  }
}

TEST(ServiceFile, TheProgramComesBackOverAwkwardPaths) {
  const std::string programs[] = {
      "/opt/corvanel/bin/corvaneld",
      "/home/ann/My Programs/corvaneld",
      "/home/ann/it's/corvaneld",
      "/home/ann/\"quoted\"/corvaneld",
      "/home/ann/$HOME/$$/corvaneld",
      "/home/ann/100%/%h %%/corvaneld",
      "/home/ann/back\\slash/corvaneld",
      "/home/ann/<&>/corvaneld",
      "/home/ann/'\"$%\\ mix/corvaneld",
  };
  for (const std::string& program : programs) {
    for (ServiceKind kind : {ServiceKind::systemd, ServiceKind::launchd, ServiceKind::registry}) {
      if (kind == ServiceKind::registry && program.find('"') != std::string::npos) continue;
      SCOPED_TRACE(program + " kind " + std::to_string(static_cast<int>(kind)));
      ServiceSetup setup = ann(kind);
      setup.program = program;
      setup.shell = "/usr/local/bin/my shell";
      auto file = service_file(setup);
      ASSERT_TRUE(file);
      EXPECT_EQ(service_program(file->text), program) << file->text;
    }
  }
}

TEST(ServiceFile, ASingleQuoteInTheProgramUnderPlainSh) {
  ServiceSetup setup = ann(ServiceKind::systemd);
  setup.program = "/home/o'neil/corvaneld";
  setup.shell = "/bin/sh";
  std::string text = service_file(setup)->text;
  EXPECT_NE(text.find("ExecStart=\"/bin/sh\" -lc \"exec '/home/o'\\\\''neil/corvaneld' run\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(service_program(text), "/home/o'neil/corvaneld");
}

TEST(ServiceFile, DollarAndPercentAreDoubledInExecStart) {
  ServiceSetup setup = ann(ServiceKind::systemd);
  setup.program = "/srv/$USER/100%/corvaneld";
  std::string text = service_file(setup)->text;
  EXPECT_NE(text.find("ExecStart=\"/bin/bash\" -lc \"exec '/srv/$$USER/100%%/corvaneld' run\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(service_program(text), "/srv/$USER/100%/corvaneld");
}

TEST(ServiceFile, XmlEscapingLeavesQuotes) {
  EXPECT_EQ(escape_xml(R"(a&b<c>d"e'f)"), R"(a&amp;b&lt;c&gt;d"e'f)");
  EXPECT_EQ(unescape_xml("&lt;&gt;&quot;&apos;&amp;lt;"), "<>\"'&lt;");
  EXPECT_EQ(quote_systemd_arg(R"(a\b"c%d$e)"), R"("a\\b\"c%%d$$e")");
  EXPECT_EQ(quote_systemd_environment(R"(a\b"c%d$e)"), R"("a\\b\"c%%d$e")");
}

TEST(ServiceFile, TextsWithoutAProgram) {
  const std::string texts[] = {
      "",
      "\"C:\\no closing quote start",
      "[Service]\nType=simple\n",
      "ExecStart=\n",
      "ExecStart=\"/bin/sh\" -lc \"exec \\\\\"",
      "ExecStart=\"/bin/sh\" -lc \"   \"",
      "<key>ProgramArguments</key>\n</array><array>",
      "<key>ProgramArguments</key>\n<string>/bin/x</string>",
  };
  for (const std::string& text : texts) EXPECT_EQ(service_program(text), std::nullopt) << text;
  // Without a -c flag the first word is the program.
  EXPECT_EQ(service_program("ExecStart=/usr/bin/corvaneld run\n"), "/usr/bin/corvaneld");
  EXPECT_EQ(service_program("X=1\nExecStart= \"/a b/corvaneld\"  run \n"), "/a b/corvaneld");
}

TEST(ServiceFile, TheSpecFromTheEnvironment) {
  TempHome home;
  ScopedEnv user_home("HOME", home.root().string());
  ScopedEnv shell("SHELL", "bash");  // relative: not looked up in whatever PATH
  ScopedEnv corvanel_home("CORVANEL_HOME", home.paths().home.string());
  ScopedEnv socket("CORVANEL_TMUX_SOCKET", std::nullopt);
  ScopedEnv name("CORVANEL_SERVICE_NAME", std::nullopt);
  ScopedEnv folder("CORVANEL_SERVICE_DIR", std::nullopt);
  auto service = service_file_of(home.paths(), "/usr/bin/corvaneld");
  ASSERT_TRUE(service) << service.error().message;
  EXPECT_EQ(service->kind, ServiceKind::systemd);
  EXPECT_EQ(service->path, home.root() / ".config/systemd/user/corvaneld.service");
  EXPECT_NE(service->text.find("ExecStart=\"/bin/sh\" -lc \"exec '/usr/bin/corvaneld' run\"\nEnvironment=\"CORVANEL_HOME=" +
                            home.paths().home.string() + "\"\nRestart=on-failure\n"),
            std::string::npos)
      << service->text;

  ScopedEnv named("CORVANEL_SERVICE_NAME", "corvaneld-work");
  ScopedEnv elsewhere("CORVANEL_SERVICE_DIR", (home.root() / "units").string());
  service = service_file_of(home.paths(), "/usr/bin/corvaneld");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->name, "corvaneld-work");
  EXPECT_EQ(service->path, home.root() / "units/corvaneld-work.service");

  ScopedEnv empty_shell("SHELL", "");
  EXPECT_NE(service_file_of(home.paths(), "/usr/bin/corvaneld")->text.find("ExecStart=\"/bin/sh\""), std::string::npos);
}

TEST(ServiceFile, OverridesReplaceTheLaunchdLabelToo) {
  ServiceSetup setup = ann(ServiceKind::launchd);
  setup.name = "com.example.work";
  setup.folder = "/tmp/agents";
  auto file = service_file(setup);
  EXPECT_EQ(file->path, "/tmp/agents/com.example.work.plist");
  EXPECT_NE(file->text.find("\t<key>Label</key>\n\t<string>com.example.work</string>\n"), std::string::npos);
}

}  // namespace
}  // namespace corvanel::daemon
