package net.minecraft.client.main;

import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.util.Properties;

/**
 * A stand-in for the game, for tests of the launcher. What it does is chosen
 * by fakegame.properties in its working folder, overridden by system
 * properties named "fakegame.<key>" (for example from the user's JVM
 * arguments). Keys:
 *
 *   echo=false        do not print the command line
 *   env.show=A,B      also print these environment variables
 *   lines=N           print N numbered lines on standard output
 *   ready.after=N     print the readiness marker after N of those lines
 *   ready.stream=err  print it on standard error instead
 *   ready.text=T      the marker (default "LWJGL Version: 3.3.1")
 *   ready.again=T     print this second marker on the other stream afterwards
 *   crash.text=T      print T on standard error
 *   crash.report=T    write T into crash-reports/crash-...-client.txt
 *   latest.log=T      write T into logs/latest.log
 *   invalid.utf8=true print a line holding bytes that are not UTF-8
 *   huge.line=N       print one line of N bytes, then "after huge line"
 *   huge.count=K      ... K such lines (default 1)
 *   huge.after=T      print T after them instead of "after huge line"
 *   spam=N            print N lines per second ...
 *   spam.seconds=S    ... for S seconds
 *   sleep.ms=N        wait before ending
 *   forever=true      keep running until killed
 *   child.seconds=S   leave a child behind that holds the output pipes S seconds
 *   exit=N            end with this exit code
 */
public final class Main {
  private static final String PREFIX = "[fakegame] ";
  private static Properties settings = new Properties();

  public static void main(String[] args) throws Exception {
    load();
    PrintStream out = System.out;
    PrintStream err = System.err;

    if (bool("echo", true)) {
      out.println(PREFIX + "cwd " + new File(".").getCanonicalPath());
      for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
        out.println(PREFIX + "jvm " + a);
      }
      out.println(PREFIX + "main " + Main.class.getName());
      for (String a : args) out.println(PREFIX + "arg " + a);
      java.util.List<String> shown = new java.util.ArrayList<>(java.util.Arrays.asList(
          "DRI_PRIME", "__NV_PRIME_RENDER_OFFLOAD", "__GLX_VENDOR_LIBRARY_NAME"));
      for (String name : text("env.show", "").split(",")) {
        if (!name.isEmpty()) shown.add(name);
      }
      for (String name : shown) {
        String v = System.getenv(name);
        if (v != null) out.println(PREFIX + "env " + name + "=" + v);
      }
      out.println(PREFIX + "echo done");
    }

    int lines = number("lines", 0);
    int readyAfter = number("ready.after", -1);
    boolean readyOnErr = "err".equals(text("ready.stream", "out"));
    String readyText = text("ready.text", "LWJGL Version: 3.3.1");
    for (int i = 0; i <= lines; i++) {
      if (i == readyAfter) {
        (readyOnErr ? err : out).println(readyText);
        (readyOnErr ? err : out).flush();
        String again = text("ready.again", null);
        if (again != null) {
          Thread.sleep(200);
          (readyOnErr ? out : err).println(again);
        }
      }
      if (i < lines) out.println(PREFIX + "line " + (i + 1));
    }

    String crash = text("crash.text", null);
    if (crash != null) err.println(crash);

    if (bool("invalid.utf8", false)) {
      out.flush();
      byte[] bad = {'b', 'a', 'd', ' ', (byte) 0xff, (byte) 0xfe, (byte) 0x80, ' ', 'e', 'n', 'd', '\n'};
      out.write(bad, 0, bad.length);
      out.flush();
    }

    int huge = number("huge.line", 0);
    if (huge > 0) {
      out.flush();
      byte[] chunk = new byte[65536];
      java.util.Arrays.fill(chunk, (byte) 'x');
      for (int k = number("huge.count", 1); k > 0; k--) {
        for (int left = huge; left > 0; left -= chunk.length) {
          out.write(chunk, 0, Math.min(left, chunk.length));
        }
        out.write('\n');
      }
      out.println(text("huge.after", "after huge line"));
      err.println("stderr after huge line");
    }

    int spam = number("spam", 0);
    if (spam > 0) {
      long seconds = number("spam.seconds", 1);
      // Lines go out in bursts every 10 ms, so high rates are reached too.
      long total = spam * seconds;
      long start = System.nanoTime();
      for (long i = 0; i < total; i++) {
        out.println(PREFIX + "spam " + (i + 1));
        long due = start + (i + 1) * 1_000_000_000L / spam;
        long ahead = due - System.nanoTime();
        if (ahead > 10_000_000L) Thread.sleep(ahead / 1_000_000L);
      }
    }

    write("crash-reports" + File.separator + "crash-2026-01-01_00.00.00-client.txt",
          text("crash.report", null));
    write("logs" + File.separator + "latest.log", text("latest.log", null));

    out.flush();
    err.flush();
    int sleep = number("sleep.ms", 0);
    if (sleep > 0) Thread.sleep(sleep);
    if (bool("forever", false)) {
      out.println(PREFIX + "running until killed");
      out.flush();
      while (true) Thread.sleep(1000);
    }
    int child = number("child.seconds", 0);
    if (child > 0) {
      // The shell tells its process id and becomes the sleeping child.
      new ProcessBuilder("sh", "-c", "echo '" + PREFIX + "child' $$; exec sleep " + child)
          .inheritIO()
          .start();
      Thread.sleep(500);  // time for the shell to say its id
    }
    System.exit(number("exit", 0));
  }

  private static void load() throws IOException {
    File file = new File("fakegame.properties");
    if (file.isFile()) {
      InputStream in = new FileInputStream(file);
      try {
        settings.load(new java.io.InputStreamReader(in, StandardCharsets.UTF_8));
      } finally {
        in.close();
      }
    }
    for (String name : System.getProperties().stringPropertyNames()) {
      if (name.startsWith("fakegame.")) {
        settings.setProperty(name.substring(9), System.getProperty(name));
      }
    }
  }

  private static String text(String key, String fallback) {
    return settings.getProperty(key, fallback);
  }

  private static int number(String key, int fallback) {
    String v = settings.getProperty(key);
    return v == null ? fallback : Integer.parseInt(v.trim());
  }

  private static boolean bool(String key, boolean fallback) {
    String v = settings.getProperty(key);
    return v == null ? fallback : Boolean.parseBoolean(v.trim());
  }

  private static void write(String rel, String content) throws IOException {
    if (content == null) return;
    File f = new File(rel);
    f.getParentFile().mkdirs();
    OutputStream o = new FileOutputStream(f);
    try {
      o.write(content.getBytes(StandardCharsets.UTF_8));
    } finally {
      o.close();
    }
  }
}
