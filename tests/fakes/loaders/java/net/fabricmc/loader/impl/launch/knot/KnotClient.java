package net.fabricmc.loader.impl.launch.knot;

/** The fake fabric loader's entry point: notes itself, then runs the fake game. */
public final class KnotClient {
  public static void main(String[] args) throws Exception {
    System.out.println("[fakegame] loader fabric");
    net.minecraft.client.main.Main.main(args);
  }
}
