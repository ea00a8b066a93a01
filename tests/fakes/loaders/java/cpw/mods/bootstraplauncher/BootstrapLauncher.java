package cpw.mods.bootstraplauncher;

/** The fake forge loader's entry point: notes itself, then runs the fake game. */
public final class BootstrapLauncher {
  public static void main(String[] args) throws Exception {
    System.out.println("[fakegame] loader forge");
    net.minecraft.client.main.Main.main(args);
  }
}
