package fake.installer;

import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

/** Appends one line per processor run, so tests can count the runs. */
final class ProcessorLog {
  private ProcessorLog() {}

  static void note(String logFile, String line) throws IOException {
    if (logFile == null) return;
    try (FileOutputStream out = new FileOutputStream(logFile, true)) {
      out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
    }
  }

  static String option(String[] args, String name) {
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals(name)) return args[i + 1];
    }
    return null;
  }
}
