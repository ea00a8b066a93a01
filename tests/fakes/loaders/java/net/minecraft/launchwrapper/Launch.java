package net.minecraft.launchwrapper;

/** The fake legacy forge loader's entry point: notes itself, then runs the fake game. */
public final class Launch {
  public static void main(String[] args) throws Exception {
    System.out.println("[fakegame] loader legacy forge");
    net.minecraft.client.main.Main.main(args);
  }
}
