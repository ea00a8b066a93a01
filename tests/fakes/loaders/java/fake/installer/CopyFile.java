package fake.installer;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;

/** A stand-in processor: --from FILE --to FILE [--log FILE]; copies one file. */
public final class CopyFile {
  public static void main(String[] args) throws Exception {
    File from = new File(ProcessorLog.option(args, "--from"));
    File to = new File(ProcessorLog.option(args, "--to"));
    to.getAbsoluteFile().getParentFile().mkdirs();
    Files.copy(from.toPath(), to.toPath(), StandardCopyOption.REPLACE_EXISTING);
    ProcessorLog.note(ProcessorLog.option(args, "--log"), "copy " + to.getName());
  }
}
