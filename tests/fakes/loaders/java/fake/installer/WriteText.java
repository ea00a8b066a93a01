package fake.installer;

import java.io.File;
import java.io.FileOutputStream;
import java.nio.charset.StandardCharsets;

/**
 * A stand-in processor: --to FILE --text TEXT [--log FILE] [--exit N]. Writes
 * the text; with --exit it first prints a long report and ends with N.
 */
public final class WriteText {
  public static void main(String[] args) throws Exception {
    String exit = ProcessorLog.option(args, "--exit");
    if (exit != null) {
      for (int i = 0; i < 100; i++) System.out.println("processor report line " + i);
      // Two pipes are read side by side: a pause keeps the order of the two
      // streams fixed for the tests.
      System.out.flush();
      Thread.sleep(200);
      System.err.println("the last words of the processor");
      System.exit(Integer.parseInt(exit));
    }
    File to = new File(ProcessorLog.option(args, "--to"));
    to.getAbsoluteFile().getParentFile().mkdirs();
    try (FileOutputStream out = new FileOutputStream(to)) {
      out.write(ProcessorLog.option(args, "--text").getBytes(StandardCharsets.UTF_8));
    }
    ProcessorLog.note(ProcessorLog.option(args, "--log"), "write " + to.getName());
  }
}
